// Weighted k-means in CIELAB: refines the starting colours (Wu's box
// means) over the distinct colours of the image, each weighted by how often
// it occurs. The initial assignment draws from the C library's random()
// sequence, so the result depends on the order in which distinct colours
// first appear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>
#include <vector>

namespace accel::quantize {

struct Lab {
  double l = 0, a = 0, b = 0;
  bool operator==(const Lab&) const = default;
};

// CIELAB (D65) of an sRGB colour; the alpha byte is ignored.
Lab lab_from_int(std::uint32_t argb);
// Back to opaque ARGB through the four-digit sRGB matrix, channels rounded
// half away from zero: not the exact inverse, a round trip may move a
// channel by one.
std::uint32_t int_from_lab(const Lab& lab);

// One representative colour and the pixels it stands for.
struct ColourCount {
  std::uint32_t argb = 0;
  std::uint32_t count = 0;
  bool operator==(const ColourCount&) const = default;
};
// In ascending ARGB order, every count at least 1.
using ColourCounts = std::vector<ColourCount>;

inline constexpr int kMaxIterations = 100;

// `pixels` are words R·65536 + G·256 + B; at most `max_colours` clusters,
// started from `starting` in its order. Its tables come from `memory`.
ColourCounts quantize_wsmeans(std::span<const std::uint32_t> pixels, std::span<const std::uint32_t> starting,
                              int max_colours, std::pmr::memory_resource* memory = std::pmr::get_default_resource());
// The same, the starting colours made by `starting` on the calling thread
// while the colours are converted to Lab on others; what it allocates from
// `memory` it allocates alone.
using Starting = std::function<std::vector<std::uint32_t>()>;
// A thread that takes one piece of work at a time: `start` is false where
// it cannot take this one, and `wait` returns once it is done.
struct Assist {
  std::function<bool(std::function<void()>)> start;
  std::function<void()> wait;
};
// With `assist`, where no other thread shares the work, it takes half of
// each step's colours.
ColourCounts quantize_wsmeans_from(std::span<const std::uint32_t> pixels, const Starting& starting, int max_colours,
                                   std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
                                   const Assist* assist = nullptr);

namespace detail {

// The k-means' inner step, in the widest vector form the processor has:
// each lane computes exactly the scalar expression (no fused multiply-add),
// so every form gives the same bits.
enum class Lanes { Scalar, Sse2, Avx2 };
bool has_lanes(Lanes lanes);
Lanes widest_lanes();

struct CentreColumns {
  const double* l;
  const double* a;
  const double* b;
};
// The two smallest squared distances from a point to the k centres,
// counted with repetition (equal smallest values are both `first` and
// `second`), and the earliest centre at the smallest.
struct Nearest {
  double first, second;
  std::size_t index;
};
Nearest nearest_two(Lanes lanes, const Lab& point, const CentreColumns& centres, std::size_t k);

// lab_from_int of n colours, in vector lanes where the processor has them:
// the same bits.
void labs_from_ints(const std::uint32_t* words, std::size_t n, Lab* out);

// x % d for 32-bit x and d > 0 by two multiplications instead of a
// division (Lemire, Kaser and Kurz, "Faster remainder by direct
// computation"): exact for every such pair. The random start takes one
// remainder per colour: about 45 us of divisions on the largest images.
class Modulo {
 public:
  explicit Modulo(std::uint32_t d) : d_(d), m_(~std::uint64_t{0} / d + 1) {}
  std::uint32_t of(std::uint32_t x) const {
    const std::uint64_t low = m_ * x;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
  }

 private:
  std::uint64_t d_, m_;
};

}  // namespace detail

}  // namespace accel::quantize
