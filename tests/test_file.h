// The helpers of each test file live in a namespace of their own,
// ZV_TEST_FILE: the build compiles several test files as one (a unity build,
// see CMakeLists.txt), and the file-local names of two files must not meet.
// The build names the namespace per file; elsewhere it has no name.
#ifndef ZV_TEST_FILE
#define ZV_TEST_FILE
#endif
