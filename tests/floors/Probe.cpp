// Compiled as if it were a source of one floor, including a header of another: the
// floor tests expect it to fail for a floor above and to build for a floor below.
#include ORVO_PROBE_HEADER
