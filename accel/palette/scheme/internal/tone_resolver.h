// Resolves role tones for one scheme. Tones recurse through backgrounds and
// pair partners and several base tones share the same chroma search, so one
// resolver remembers what it has worked out: every value is a pure function
// of the scheme, and remembering it only saves repeated solver calls.
#pragma once

#include <array>
#include <bitset>
#include <memory>

#include "accel/palette/scheme/roles.h"
#include "accel/palette/scheme/scheme.h"

namespace accel::scheme::detail {

// Results of the downward (tmax) and upward (t_min_c) chroma searches
// before clamping, by hue and chroma.
class SearchCache {
 public:
  int down(double hue, double chroma);
  int up(double hue, double chroma);

 private:
  struct Entry {
    bool up;
    double hue;
    double chroma;
    int answer;
  };
  int lookup(bool up, double hue, double chroma);
  std::array<Entry, 48> entries_{};
  int size_ = 0;
};

// Unclamped searches; the public tmax family clamps these.
int search_down(double hue, double chroma);
int search_up(double hue, double chroma);

class ToneResolver {
 public:
  ToneResolver(const Scheme& scheme, SearchCache& searches) : scheme_(scheme), searches_(searches) {}

  double tone(Role role);  // get_tone
  double raw(Role role);   // raw_tone

 private:
  double resolve_2021(Role role, const RoleMeta& meta);
  double resolve_2025(Role role, const RoleMeta& meta);
  double dual_background(double tone, Role bg1, std::optional<Role> bg2, double ratio);
  double raw_2021(Role role, const RoleMeta& meta);
  double raw_2025(Role role, const RoleMeta& meta);
  double raw_dim(Role role);
  // The tone of a role in the light copy of this scheme (contrast 0).
  double light_tone(Role role);

  double tmax(const colour::Palette& p) { return tmax_in(p, 0, 100); }
  double tmax_in(const colour::Palette& p, double lower, double upper);
  double t_min_c(const colour::Palette& p, double lower, double upper);

  const Scheme& scheme_;
  SearchCache& searches_;
  std::array<double, kRoleCount> tones_{};
  std::bitset<kRoleCount> known_;
  std::unique_ptr<Scheme> light_scheme_;
  std::unique_ptr<ToneResolver> light_;
};

}  // namespace accel::scheme::detail
