#pragma once
// The public web root certificates (PEM) that the scan service's TLS certificate is checked
// against. Built into the program so that the check does not depend on the system's store.
#include <cstddef>

namespace qep::job_reviews {

extern const unsigned char* const kCaBundle;
extern const std::size_t kCaBundleSize;

}  // namespace qep::job_reviews
