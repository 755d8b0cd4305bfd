/*
 * Reads the app id through a lookup passed in, or through the process environment when none is
 * given.
 */
#include "delivery/app_setting.h"

#include "base/text.h"
#include "common/env.h"

namespace orvane::runner {

bool app_id_configured(const EnvLookup& env) {
  auto v = env("QOR_STAVEL_APP_ID");
  return v && !is_blank(*v);
}

bool app_id_configured() {
  return app_id_configured([](const char* name) { return env_text(name); });
}

}  // namespace orvane::runner
