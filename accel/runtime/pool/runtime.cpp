// The entry points of oneTBB's runtime that the pool's headers call,
// each forwarding to libtbb.so.12, which is opened with all of them on the
// first call. A command that never runs work on the pool never loads the
// library, nor the shared C++ runtime the library itself needs.
#include "accel/runtime/pool/pool.h"

#include <dlfcn.h>

#include <oneapi/tbb/detail/_assert.h>
#include <oneapi/tbb/detail/_exception.h>
#include <oneapi/tbb/detail/_small_object_pool.h>
#include <oneapi/tbb/detail/_task.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/profiling.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace accel::pool {
namespace {

namespace d1 = tbb::detail::d1;

struct Runtime {
  void* (*allocate)(d1::small_object_pool*&, std::size_t);
  void* (*allocate_in)(d1::small_object_pool*&, std::size_t, const d1::execution_data&);
  void (*deallocate_in)(d1::small_object_pool&, void*, std::size_t, const d1::execution_data&);
  void (*deallocate)(d1::small_object_pool&, void*, std::size_t);
  void (*spawn)(d1::task&, d1::task_group_context&);
  void (*execute_and_wait)(d1::task&, d1::task_group_context&, d1::wait_context&, d1::task_group_context&);
  void (*wait)(d1::wait_context&, d1::task_group_context&);
  d1::slot_id (*execution_slot)(const d1::execution_data*);
  void (*notify_waiters)(std::uintptr_t);
  void (*arena_initialize)(d1::task_arena_base&);
  void (*arena_terminate)(d1::task_arena_base&);
  void (*arena_execute)(d1::task_arena_base&, d1::delegate_base&);
  int (*max_concurrency)(const d1::task_arena_base*);
  void (*context_initialize)(d1::task_group_context&);
  void (*context_destroy)(d1::task_group_context&);
  bool (*is_cancelled)(d1::task_group_context&);
  bool (*cancel)(d1::task_group_context&);
  void (*control_create)(d1::global_control&);
  void (*control_destroy)(d1::global_control&);
  void (*assertion_failure)(const char*, int, const char*, const char*);
  void (*call_itt_notify)(int, void*);
  void (*throw_exception)(tbb::detail::d0::exception_id);
  void (*context_reset)(d1::task_group_context&);
};

struct Loaded {
  Runtime fn{};
  std::string error;
};

const Loaded& loaded() {
  static const Loaded l = [] {
    Loaded out;
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      out.error = why ? why : kLibrary;
      return out;
    }
    // Each entry point under the library's own name for it (its ABI, fixed
    // for the soname).
    Runtime& f = out.fn;
    auto slot = [](auto& fn) { return reinterpret_cast<void**>(&fn); };
    const std::pair<void**, const char*> entries[] = {
        {slot(f.allocate), "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm"},
        {slot(f.allocate_in), "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE"},
        {slot(f.deallocate_in), "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE"},
        {slot(f.deallocate), "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvm"},
        {slot(f.spawn), "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE"},
        {slot(f.execute_and_wait),
         "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_contextES6_"},
        {slot(f.wait), "_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE"},
        {slot(f.execution_slot), "_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE"},
        {slot(f.notify_waiters), "_ZN3tbb6detail2r114notify_waitersEm"},
        {slot(f.arena_initialize), "_ZN3tbb6detail2r110initializeERNS0_2d115task_arena_baseE"},
        {slot(f.arena_terminate), "_ZN3tbb6detail2r19terminateERNS0_2d115task_arena_baseE"},
        {slot(f.arena_execute), "_ZN3tbb6detail2r17executeERNS0_2d115task_arena_baseERNS2_13delegate_baseE"},
        {slot(f.max_concurrency), "_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE"},
        {slot(f.context_initialize), "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE"},
        {slot(f.context_destroy), "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE"},
        {slot(f.is_cancelled), "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE"},
        {slot(f.cancel), "_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE"},
        {slot(f.control_create), "_ZN3tbb6detail2r16createERNS0_2d114global_controlE"},
        {slot(f.control_destroy), "_ZN3tbb6detail2r17destroyERNS0_2d114global_controlE"},
        {slot(f.assertion_failure), "_ZN3tbb6detail2r117assertion_failureEPKciS3_S3_"},
        {slot(f.call_itt_notify), "_ZN3tbb6detail2r115call_itt_notifyEiPv"},
        {slot(f.throw_exception), "_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE"},
        {slot(f.context_reset), "_ZN3tbb6detail2r15resetERNS0_2d118task_group_contextE"},
    };
    for (const auto& [slot, name] : entries) {
      *slot = ::dlsym(lib, name);
      if (!*slot) {
        out.error = std::string(kLibrary) + " has no " + name;
        out.fn = {};
        return out;
      }
    }
    return out;
  }();
  return l;
}

// The runtime for a call that starts work; it throws where the library
// cannot be had, before anything was handed to it.
const Runtime& runtime() {
  const Loaded& l = loaded();
  if (!l.error.empty()) throw std::runtime_error("work-stealing pool unavailable: " + l.error);
  return l.fn;
}

// For the calls that only release what a started call made, which can
// come only after a successful start: where none could, there is nothing
// to release.
template <class Fn, class... A>
void release(Fn Runtime::*fn, A&&... args) {
  if (const Fn f = loaded().fn.*fn) f(static_cast<A&&>(args)...);
}

}  // namespace

std::string unavailable() { return loaded().error; }

}  // namespace accel::pool

namespace tbb::detail::r1 {

using accel::pool::runtime;
using accel::pool::release;
using Runtime = accel::pool::Runtime;

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) { return runtime().allocate(pool, bytes); }
void* allocate(d1::small_object_pool*& pool, std::size_t bytes, const d1::execution_data& ed) {
  return runtime().allocate_in(pool, bytes, ed);
}
void deallocate(d1::small_object_pool& pool, void* p, std::size_t bytes, const d1::execution_data& ed) {
  release(&Runtime::deallocate_in, pool, p, bytes, ed);
}
void deallocate(d1::small_object_pool& pool, void* p, std::size_t bytes) {
  release(&Runtime::deallocate, pool, p, bytes);
}
void spawn(d1::task& t, d1::task_group_context& ctx) { runtime().spawn(t, ctx); }
void execute_and_wait(d1::task& t, d1::task_group_context& t_ctx, d1::wait_context& w, d1::task_group_context& w_ctx) {
  runtime().execute_and_wait(t, t_ctx, w, w_ctx);
}
void wait(d1::wait_context& w, d1::task_group_context& ctx) { runtime().wait(w, ctx); }
d1::slot_id execution_slot(const d1::execution_data* ed) { return runtime().execution_slot(ed); }
void notify_waiters(std::uintptr_t wait_ctx_addr) { release(&Runtime::notify_waiters, wait_ctx_addr); }
void initialize(d1::task_arena_base& arena) { runtime().arena_initialize(arena); }
void terminate(d1::task_arena_base& arena) { release(&Runtime::arena_terminate, arena); }
void execute(d1::task_arena_base& arena, d1::delegate_base& d) { runtime().arena_execute(arena, d); }
int max_concurrency(const d1::task_arena_base* arena) { return runtime().max_concurrency(arena); }
void initialize(d1::task_group_context& ctx) { runtime().context_initialize(ctx); }
void destroy(d1::task_group_context& ctx) { release(&Runtime::context_destroy, ctx); }
bool is_group_execution_cancelled(d1::task_group_context& ctx) { return runtime().is_cancelled(ctx); }
bool cancel_group_execution(d1::task_group_context& ctx) { return runtime().cancel(ctx); }
void reset(d1::task_group_context& ctx) { runtime().context_reset(ctx); }
void create(d1::global_control& gc) { runtime().control_create(gc); }
void destroy(d1::global_control& gc) { release(&Runtime::control_destroy, gc); }
void assertion_failure(const char* location, int line, const char* expression, const char* comment) {
  runtime().assertion_failure(location, line, expression, comment);
}
// A profiler's hook, called by the headers of a debugging build; with no
// work started there is nothing to tell it.
void call_itt_notify(int t, void* ptr) { release(&Runtime::call_itt_notify, t, ptr); }
// The pool's own exceptions (a task group left without a wait, say), made
// by the library as it makes them for its own calls.
void throw_exception(tbb::detail::d0::exception_id id) { runtime().throw_exception(id); }

}  // namespace tbb::detail::r1
