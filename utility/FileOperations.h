// Whole-file reads and writes through one standard file stream.
#pragma once

#include <fstream>
#include <string>
#include <vector>

class IFileOperations
{
public:
    // openMode is a std::ios_base::openmode value, passed to the open unchanged.
    virtual bool ReadAll(std::string path, int openMode, std::vector<char>& out) = 0;
    virtual bool WriteAll(std::string path, const std::vector<char>& data, int openMode) = 0;
    virtual ~IFileOperations() = default;
};

class FileOperations : public IFileOperations
{
public:
    // Reads the whole file into out (resized to the file's byte size; an empty
    // file leaves out as it was). False when the file cannot be opened, its size
    // cannot be taken, or the stream reports a hard failure. In text mode the
    // line-end translation delivers fewer bytes; the tail then stays zero.
    bool ReadAll(std::string path, int openMode, std::vector<char>& out) override;
    // Writes data's bytes in order. False when the file cannot be opened or the
    // stream reports a hard failure.
    bool WriteAll(std::string path, const std::vector<char>& data, int openMode) override;

private:
    // Opened at the start of each call and closed at its end.
    std::fstream stream;
};
