#include "nexil/hub/internal/schnorr.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/hex.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub::detail {
namespace {

std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

std::string hexOf(const std::string& s) { return base::hex(s.data(), s.size()); }

struct Row {
  std::string index, secret, publicKey, aux, message, signature;
  bool valid = false;
};

std::vector<Row> bipTable() {
  std::istringstream in(testkit::read_file(testkit::fixture("bip340/test-vectors.csv")));
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    f.resize(8);
    rows.push_back({f[0], unhex(f[1]), unhex(f[2]), unhex(f[3]), unhex(f[4]), unhex(f[5]), f[6] == "TRUE"});
  }
  return rows;
}

// Every row verifies as the table says; every row with a secret key gives
// its public key and, signed with its auxiliary bytes, its signature.
// Row 0's auxiliary bytes are zero, which is what signing with none means,
// so it is signed the way the events are.
TEST(Schnorr, BIP340Table) {
  const auto rows = bipTable();
  ASSERT_EQ(rows.size(), 15u);
  int signedRows = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE("row " + r.index);
    // Rows whose key is off the curve carry no message or signature in
    // the copy: any will do, the key must not parse.
    const std::string message = r.message.empty() ? std::string(32, '\0') : r.message;
    const std::string signature = r.signature.empty() ? std::string(64, '\0') : r.signature;
    EXPECT_EQ(schnorrVerify(r.publicKey, message, signature), r.valid);
    if (r.secret.empty()) continue;
    ++signedRows;
    EXPECT_TRUE(validSecret(r.secret));
    EXPECT_EQ(xonlyPublicKey(r.secret), r.publicKey);
    const bool zeroAux = r.aux == std::string(32, '\0');
    auto sig = zeroAux && r.index == "0"
                   ? schnorrSign(r.secret, r.message)
                   : schnorrSign(r.secret, r.message, reinterpret_cast<const std::uint8_t*>(r.aux.data()));
    ASSERT_TRUE(sig) << sig.error().Msg;
    EXPECT_EQ(hexOf(*sig), hexOf(r.signature));
  }
  EXPECT_EQ(signedRows, 4);
}

TEST(Schnorr, RefusesSecretsThatCannotSign) {
  const std::string order = unhex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  const std::string belowOrder = unhex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140");
  for (const std::string& bad : {std::string(32, '\0'), order, std::string(32, '\xff'), std::string(31, '\x01')}) {
    EXPECT_FALSE(validSecret(bad)) << hexOf(bad);
    EXPECT_FALSE(xonlyPublicKey(bad));
    EXPECT_FALSE(schnorrSign(bad, std::string(32, '\0')));
  }
  EXPECT_TRUE(validSecret(belowOrder));
  auto fresh = newSecret();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 32u);
  EXPECT_TRUE(validSecret(*fresh));
  EXPECT_NE(*newSecret(), *fresh);
}

}  // namespace
}  // namespace nexil::hub::detail
