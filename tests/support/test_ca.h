// A certificate authority made at test time, and a server certificate it
// signed for 127.0.0.1, so tests can serve HTTPS that verifies only against it.
#pragma once

#include <string>

#include "support/http_server.h"

namespace qm::test {

struct TestCa {
  std::string root_pem;  // the authority's certificate: the root to trust
  Tls server;            // certificate for 127.0.0.1 and localhost, with its key
};

// A fresh authority each call (P-256 keys, valid for a day).
TestCa make_test_ca();

}  // namespace qm::test
