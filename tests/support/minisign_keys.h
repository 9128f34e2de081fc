// Keys made and files signed by Debian's minisign, in a test's own folder:
// no key is ever kept in the tree.
#pragma once

#include <string>

namespace qvr::test {

struct MinisignKey {
  std::string publicKeyFile;
  std::string secretKeyFile;
};

// A new key pair without a password, as `folder/NAME.pub` and
// `folder/NAME.key`, the public key file's comment replaced by `comment`
// when one is given. Fails the test when minisign does.
MinisignKey MakeMinisignKey(const std::string& folder, const std::string& name, const std::string& comment = {});

// Signs `file` into `file.minisig` (`legacy`: the older form, over the file
// itself) with `trustedComment`. Fails the test when minisign does.
void SignWithMinisign(const MinisignKey& key, const std::string& file, const std::string& trustedComment,
                      bool legacy = false);

// What `minisign -V` says of `file` with `key`: true when it verifies.
bool MinisignVerifies(const MinisignKey& key, const std::string& file);

}  // namespace qvr::test
