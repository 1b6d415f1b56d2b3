// Helper threads started once per process and kept asleep between calls:
// the quantizer runs for a few milliseconds, in which starting and joining
// seven threads took about as long as one of its steps.
#pragma once

#include <cstddef>

namespace accel::quantize::detail {

class Team {
 public:
  static constexpr unsigned kMaxHelpers = 7;

  // A share of work for helper 1..helpers; it must not allocate from a
  // resource the caller uses meanwhile.
  using Job = void (*)(void* context, unsigned helper);

  // The process's helpers for the calling thread alone, or none (the
  // caller works alone) while another thread holds them.
  class Lease {
   public:
    Lease();
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    explicit operator bool() const { return team_ != nullptr; }

    // Starts job(context, h) for h = 1..helpers (at most kMaxHelpers) and
    // returns at once; wait() returns when every one of them is done, and
    // so does the lease's end.
    void start(unsigned helpers, Job job, void* context);
    // Starts helpers 1..helpers (at most kMaxHelpers) that are not
    // running yet, to sleep until a later start gives them work.
    void prepare(unsigned helpers);
    void wait();

    template <class F>
    void start(unsigned helpers, F& f) {
      start(helpers, [](void* c, unsigned h) { (*static_cast<F*>(c))(h); }, &f);
    }

   private:
    Team* team_;
    bool busy_ = false;
  };

  struct State;

 private:
  Team() = default;
  static Team* acquire();
  void release();
  State* state_ = nullptr;
};

}  // namespace accel::quantize::detail
