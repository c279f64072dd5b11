/*
 * Installs the machine codec into the storage library's shared slot, then seals and opens one
 * secret through that slot.
 */
#include "app/secrets.hpp"

#include <gtest/gtest.h>

#include "storage/secrets.hpp"

namespace brindlecrest::app {
namespace {

TEST(MachineSecretCodec, SealedSecretOpensThroughTheStoreAndIsNotPlainText) {
  install_secret_codec();
  EXPECT_FALSE(install_secret_codec());  // the slot keeps the first codec
  // The cast yields null both for an empty slot and for a codec of another type, so this check
  // covers both.
  ASSERT_NE(dynamic_cast<const MachineSecretCodec*>(storage::secrets::installed_codec()), nullptr);

  auto sealed = storage::secrets::seal_secret_with("hunter2", storage::secrets::installed_codec());
  ASSERT_TRUE(sealed) << sealed.error().display();
  EXPECT_TRUE(storage::secrets::is_well_formed_sealed(*sealed));
  EXPECT_EQ(sealed->find("hunter2"), std::string::npos);

  auto opened = storage::secrets::open_secret(*sealed);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(*opened, "hunter2");
}

}  // namespace
}  // namespace brindlecrest::app
