/*
 * Compares what a catalogue item declares it needs (permissions, hosts, a web app's URL) with what
 * the installed record holds, and refuses the item until the additions are approved. Declarations
 * are first parsed into sorted lists without duplicates; reviewReach then works out the
 * difference, and checkReach turns it into success or an error. An approval is a token hashed from
 * the item, the record and the offered reach, so it has to be computed from identical data each
 * time to match an entry in ReachApprovals.
 */
#include "nexil/hub/reach.h"

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// Shared by every refusal in checkReach; only the message tells them apart.
constexpr int kReview = 9;

// A text member of a catalogue item; anything else reads as empty.
std::string text(const Item& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  // A version given as a number, for example, reads as empty and goes into the token that way.
  if (it == item.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// unicode.IsSpace, which strings.TrimSpace trims by.
bool unicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range stops at U+200A, so the zero-width space U+200B does not count as blank.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// An empty string is blank too. The decoder moves i forward itself, which is why the loop has no
// increment.
bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!unicodeSpace(base::utf8::next(s, i, base::utf8::Replace::PerByte))) return false;
  }
  return true;
}

// strings.ToLower as far as a host can still match its pattern afterwards:
// the ASCII letters, and the two characters outside ASCII whose lower case
// is an ASCII letter (the Kelvin sign and the capital I with a dot).
std::string lowerHost(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(s, i, cp);
    if (n == 0) {
      // A byte that does not decode is copied unchanged, and stepping by one keeps the loop
      // moving; the host pattern judges the result.
      out += s[i++];
      continue;
    }
    if (cp == 0x212A) {
      out += 'k';
    } else if (cp == 0x130) {
      out += 'i';
    } else if (cp >= 'A' && cp <= 'Z') {
      out += static_cast<char>(cp - 'A' + 'a');
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Starting from an array makes an empty list print as [] instead of null.
nlohmann::ordered_json strings(const std::vector<std::string>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += list[i];
  }
  return out;
}

// A baseline host covers itself and its subdomains, but not its parent. With "example.org" in the
// baseline, "api.example.org" (15 characters against 11) has a dot at index 3 and is covered;
// "badexample.org" has a "d" at index 2 and is not. The strict size test keeps that index from
// going below zero.
bool covered(const std::string& host, const std::vector<std::string>& baseline) {
  for (const auto& b : baseline) {
    if (host == b) return true;
    if (host.size() > b.size() && host.ends_with(b) && host[host.size() - b.size() - 1] == '.') return true;
  }
  return false;
}

// Names one candidate package against one installed state and one pair of
// declarations, so an approval never carries over to anything else.
std::string approvalToken(const Item& item, const Record& record, const Reach& offered) {
  // The ordered document keeps keys in insertion order, so renaming, adding or moving a key here
  // changes every token and voids approvals already given.
  nlohmann::ordered_json doc;
  doc["ID"] = text(item, "id");
  doc["Kind"] = text(item, "kind");
  doc["Source"] = text(item, "source");
  doc["Version"] = text(item, "version");
  doc["SHA256"] = text(item, "sha256");
  doc["OldSource"] = record.Source;
  doc["OldVersion"] = record.Version;
  doc["OldSHA256"] = record.SHA256;
  // Null keeps a record with no known reach distinct from one whose lists are empty, though
  // reviewReach compares both against the same empty baseline.
  doc["Old"] = record.Reach ? record.Reach->toJSON() : nlohmann::ordered_json(nullptr);
  doc["New"] = offered.toJSON();
  const auto digest = base::sha256(gofmt::Marshal(doc));
  return base::hex(digest.data(), digest.size());
}

}  // namespace

// Feeds approvalToken as well, so its keys and their order are part of what is hashed.
nlohmann::ordered_json Reach::toJSON() const {
  nlohmann::ordered_json out;
  out["permissions"] = strings(permissions);
  out["hosts"] = strings(hosts);
  if (!url.empty()) out["url"] = url;
  return out;
}

nlohmann::ordered_json ReachReview::toJSON() const {
  nlohmann::ordered_json out;
  out["reason"] = reason;
  out["permissions"] = strings(permissions);
  out["hosts"] = strings(hosts);
  if (!url.empty()) out["url"] = url;
  // Only the "unknown-candidate" result has no token: there is nothing in it that could be
  // approved.
  if (!token.empty()) out["token"] = token;
  return out;
}

// Returns nullopt for a malformed list, and one bad entry rejects it all. `required` matters only
// when the key is absent; a present but empty array is accepted either way.
std::optional<std::vector<std::string>> reachList(const Item& item, std::string_view key, bool required) {
  auto it = item.is_object() ? item.find(key) : item.end();
  if (!item.is_object() || it == item.end()) {
    if (required) return std::nullopt;
    return std::vector<std::string>{};
  }
  if (!it->is_array()) return std::nullopt;
  const bool hosts = key == "hosts";
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& entry : *it) {
    if (!entry.is_string()) return std::nullopt;
    std::string s = entry.get<std::string>();
    if (blank(s)) return std::nullopt;
    if (hosts) {
      // Folding comes before both the match and the removal of duplicates, so "API.example.org"
      // and "api.example.org" end up as one host. Permissions keep their case.
      s = lowerHost(s);
      if (!re2::RE2::FullMatch(s, tables().host)) return std::nullopt;
    }
    out.push_back(std::move(s));
  }
  // unique drops only neighbouring duplicates, so the sort must come first. It also makes the
  // token independent of the order in which the catalogue lists entries.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A missing "permissions" key makes the declaration invalid, while missing "hosts" means none. The
// URL is read only for a webapp, where it is mandatory; on other kinds a "url" member is ignored.
std::optional<Reach> declaredReach(const Item& item) {
  auto permissions = reachList(item, "permissions", true);
  auto hosts = reachList(item, "hosts", false);
  if (!permissions || !hosts) return std::nullopt;
  Reach out{std::move(*permissions), std::move(*hosts), {}};
  if (text(item, "kind") == "webapp") {
    out.url = text(item, "url");
    if (out.url.empty()) return std::nullopt;
  }
  return out;
}

// Kind, id and source must all agree. A family that merely uses one of these ids goes through the
// normal comparison.
bool platformFamily(const Item& item) {
  static constexpr std::array<std::string_view, 4> kFamilies = {"vl", "nexil", "ferrow", "tovan"};
  if (text(item, "kind") != "family") return false;
  const std::string id = text(item, "id");
  if (std::find(kFamilies.begin(), kFamilies.end(), id) == kFamilies.end()) return false;
  return builtInSource(text(item, "source"));
}

// Returns nullopt when there is nothing to approve. Platform families leave before their
// declaration is parsed, so even an invalid one does not hold them up.
std::optional<ReachReview> reviewReach(const Item& item, const Record& record) {
  if (platformFamily(item)) return std::nullopt;
  auto offered = declaredReach(item);
  if (!offered) return ReachReview{"unknown-candidate", {}, {}, {}, {}};
  // Without a recorded reach the baseline is empty, so every offered permission and host counts as
  // new; an item that asks for nothing still passes.
  const Reach baseline = record.Reach.value_or(Reach{});

  ReachReview review;
  for (const auto& p : offered->permissions) {
    if (std::find(baseline.permissions.begin(), baseline.permissions.end(), p) == baseline.permissions.end()) {
      review.permissions.push_back(p);
    }
  }
  for (const auto& h : offered->hosts) {
    if (!covered(h, baseline.hosts)) review.hosts.push_back(h);
  }
  // Any different URL counts as new, since there is no subdomain rule here. A URL that is dropped
  // leaves this field empty and needs no approval.
  if (offered->url != baseline.url) review.url = offered->url;
  if (review.permissions.empty() && review.hosts.empty() && review.url.empty()) return std::nullopt;
  review.reason = record.Reach ? "expanded" : "unknown-baseline";
  review.token = approvalToken(item, record, *offered);
  return review;
}

Result<> Env::checkReach(const Item& item, const Record& record) const {
  const std::string id = text(item, "id");
  auto review = reviewReach(item, record);
  if (!review) {
    // An approval for something that no longer needs one means the user
    // reviewed another candidate than the one offered now.
    if (!ReachApprovals.empty()) {
      return std::unexpected(fail(kReview, "%s: the reviewed candidate changed; refresh before approving again", id));
    }
    return {};
  }
  // Tested before the lookup, so an empty entry among the approvals can never admit an item
  // without a valid declaration.
  if (review->token.empty()) {
    return std::unexpected(
        fail(kReview, "%s: the offered version has no valid permission declaration; the installed copy was preserved",
             id));
  }
  // The match is exact: if the item's version or the installed record changes after approval, the
  // token differs and the item is refused again with a new one.
  if (ReachApprovals.contains(review->token)) return {};
  const std::string why = review->reason == "unknown-baseline" ? "the installed version's permissions are unknown"
                                                               : "additional declared permissions or destinations";
  const std::string approve = "nexil hub update " + id + " --accept-reach " + review->token;
  // The lists hold only the additions, not the full declaration; an empty one leaves nothing after
  // its label.
  return std::unexpected(fail(kReview,
                              "%s: %s (permissions: %s; hosts: %s; URL: %s). Review `nexil hub info %s` and "
                              "explicitly approve with `%s`",
                              id, why, joined(review->permissions), joined(review->hosts), review->url, id, approve));
}

}  // namespace nexil::hub
