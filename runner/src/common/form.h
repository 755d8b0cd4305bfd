// The form and query reading of the core, under the runner's names.
#pragma once

#include "base/form.h"

namespace orvane::runner {

using orvane::decode_form_text;
using orvane::parse_form;

}  // namespace orvane::runner
