// The cloud providers' public client ids of this build, set by
// wasm/CMakeLists.txt; empty when the build sets none.
#pragma once

#ifndef ORVANE_DROPBOX_APP_KEY
#define ORVANE_DROPBOX_APP_KEY ""
#endif
#ifndef ORVANE_GOOGLE_CLIENT_ID_WEB
#define ORVANE_GOOGLE_CLIENT_ID_WEB ""
#endif
#ifndef ORVANE_GOOGLE_CLIENT_ID_DESKTOP
#define ORVANE_GOOGLE_CLIENT_ID_DESKTOP ""
#endif
#ifndef ORVANE_UPDATE_HOST
#define ORVANE_UPDATE_HOST ""
#endif
