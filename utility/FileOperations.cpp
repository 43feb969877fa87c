#include "FileOperations.h"

#include <ios>

#include "Scoped.h"

// The runtime opens with sharing for reading and writing (deny none), so other
// handles may read and write the file while it is open here. A failing close
// sets failbit, which leaves the answer already taken as it was. Each call
// closes the file again on every path, also when the buffer's allocation
// throws: a stream left open would make the next call's open fail and that
// call read the previous file.

bool FileOperations::ReadAll(std::string path, int openMode, std::vector<char>& out)
{
    stream.open(path, static_cast<std::ios_base::openmode>(openMode));
    if (!stream.is_open()) {
        return false;
    }
    const Scoped::OpenStream<std::fstream> closer(&stream);
    stream.seekg(0, std::ios_base::end);
    const std::streamoff size = stream.tellg();
    // A pipe or device has no size to take; resizing to the failed position
    // would ask for all of memory.
    if (size < 0) {
        return false;
    }
    stream.seekg(0, std::ios_base::beg);
    if (size != 0) {
        out.resize(static_cast<std::size_t>(size));
        stream.read(out.data(), static_cast<std::streamsize>(size));
    }
    return !stream.bad();
}

bool FileOperations::WriteAll(std::string path, const std::vector<char>& data, int openMode)
{
    if (!stream.is_open()) {
        stream.open(path, static_cast<std::ios_base::openmode>(openMode));
        if (!stream.is_open()) {
            return false;
        }
    }
    const Scoped::OpenStream<std::fstream> closer(&stream);
    stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Small writes only reach the file when the buffer is flushed; flushing
    // before the answer is taken lets a refused write show as a hard failure.
    stream.flush();
    return !stream.bad();
}
