#include "storage/secrets_repo.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::string_view kLegacyCandidates =
    "SELECT id, proxy_json FROM profiles\n"
    "    WHERE proxy_json LIKE '%\"password\":\"%'\n"
    "    AND proxy_json NOT LIKE '%\"password\":\"\"%'\n"
    "    AND proxy_json NOT LIKE '%\"password\":\"enc:v1:%'";

}  // namespace

Result<std::pair<std::uint32_t, std::uint64_t>> SecretRepository::seal_legacy_proxy_passwords() const {
  const SecretCodec* codec = secrets::installed_codec();
  if (!codec) return std::pair<std::uint32_t, std::uint64_t>{0, 0};
  auto conn = TRY(db_.connection());
  // Read-then-write: take the write lock before reading the candidates.
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = TRY(conn->prepare(kLegacyCandidates));
    for (;;) {
      if (!TRY(stmt.step())) break;
      std::string id = TRY(stmt.column_text(0));
      std::string proxy_json = TRY(stmt.column_text(1));
      rows.emplace_back(std::move(id), std::move(proxy_json));
    }
  }
  auto update = TRY(conn->prepare("UPDATE profiles SET proxy_json = ?1 WHERE id = ?2"));
  std::uint32_t sealed = 0;
  std::uint64_t updated = 0;
  for (const auto& [id, text] : rows) {
    auto proxy = proto::optional_proxy_from_json(text);
    if (!proxy || !*proxy) continue;
    ProxyConfig p = **proxy;
    if (p.password.empty() || secrets::is_well_formed_sealed(p.password)) continue;
    std::string sealed_text = TRY(secrets::seal_with_codec(p.password, *codec));
    auto back = TRY(secrets::open_sealed(sealed_text, *codec));
    if (back != p.password)
      return core::Err(StorageError::make(
          StorageError::Kind::Secret,
          "sealed proxy password for profile " + id + " did not decrypt back to the original; aborting"));
    p.password = std::move(sealed_text);
    updated += static_cast<std::uint64_t>(TRY(execute_with(update, p.to_json(), id)));
    ++sealed;
  }
  TRY(tx.commit());
  return std::pair<std::uint32_t, std::uint64_t>{sealed, updated};
}

}  // namespace brindlecrest::storage
