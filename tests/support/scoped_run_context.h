#pragma once
// The run context for one test or fixture: what it sets holds for its scope, and what was there before is
// put back at the end, so that no test leaves its operating system or packaged build to the next one.
#include <utility>

#include "pellwick/platform/run_context.h"

namespace pellwick::test {

class ScopedRunContext {
  public:
    ScopedRunContext() : previous_(platform::run_context()) {}
    explicit ScopedRunContext(platform::RunContext context) : ScopedRunContext() { set(std::move(context)); }
    ~ScopedRunContext() { platform::set_run_context(previous_); }
    ScopedRunContext(const ScopedRunContext&) = delete;
    ScopedRunContext& operator=(const ScopedRunContext&) = delete;

    // Replaces the context for the rest of the scope.
    void set(platform::RunContext context) { platform::set_run_context(std::move(context)); }
    // The context that was there before, as a start for one that differs in a part.
    const platform::RunContext& previous() const { return previous_; }

  private:
    platform::RunContext previous_;
};

}  // namespace pellwick::test
