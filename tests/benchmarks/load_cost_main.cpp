// The load cost of QZLauncher.dll, measured in a process that has loaded none
// of the client's libraries, so that they load and unload with it in every
// round as in a host; qz_benchmarks runs it and prints what it wrote.
#include "LoadCost.h"

int main()
{
    ReportLoadCost();
    return 0;
}
