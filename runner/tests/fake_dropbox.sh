# Sourced by the runner's sync tests: `orvane-fake-cloud` as Dropbox, and
# the token file a connected folder holds.

# start_fake_dropbox <orvane-fake-cloud>: sets FAKE_PID and base, points
# the runner's Dropbox addresses at the fake.
start_fake_dropbox() {
  coproc FAKE { exec "$1"; }
  read -r port <&"${FAKE[0]}"
  base=http://127.0.0.1:$port
  export ORVANE_DROPBOX_API_URL=$base/2 ORVANE_DROPBOX_CONTENT_URL=$base/2 \
    ORVANE_DROPBOX_TOKEN_URL=$base/oauth2/token ORVANE_DROPBOX_NOTIFY_URL=$base/2 ORVANE_DROPBOX_APP_KEY=test
}

# connect_dropbox <folder>...: a token file that stays valid, in each.
connect_dropbox() {
  for folder in "$@"; do
    mkdir -p "$folder"
    printf '{\n  "access": "token-1",\n  "expires_at": 4102444800000,\n  "refresh": "r",\n  "account": null\n}' \
      >"$folder/dropbox.json"
  done
}
