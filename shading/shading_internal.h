// Helpers the renderers share.
#pragma once

#include "runtime/rt.h"
#include "shading/shader.h"

namespace shading_internal {

// Runs fn between the device's Begin (already called) and End: when fn
// raises, End runs first (what it raises is dropped), so the device's
// drawing state is closed on every path, and the error travels on.
template <class F>
void EndOnError(ShaderEx* dev, F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { fn(); }
  RT_CATCH(blk) {
    rt_TryBlock saved = blk;  // rethrown whole: code, message and place
    rt_RunDropping([dev] { ShaderExEnd(dev); });
    rt_RethrowException(&saved.code);
  }
}

}  // namespace shading_internal
