#include "storage/cas/workers.hpp"

#include <openssl/crypto.h>

namespace brindlecrest::storage::cas {

core::async::BlockingPool& workers() {
  static const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  (void)openssl_ready;
  return core::async::BlockingPool::shared();
}

}  // namespace brindlecrest::storage::cas
