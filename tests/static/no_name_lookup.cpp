// Linked into the self-contained test program only.
//
// The test framework, linked in statically there, can stream its results to
// a host on the network (an option these tests never use), so it refers to
// getaddrinfo. glibc's getaddrinfo in a static program needs glibc's shared
// libraries at run time, and the linker warns about that. These definitions
// take its place, so that nothing of the name lookup is linked in: a lookup
// fails as it would without a network.
#include <netdb.h>

extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*,
                           struct addrinfo** result) noexcept {
  *result = nullptr;
  return EAI_FAIL;
}

extern "C" void freeaddrinfo(struct addrinfo*) noexcept {}
