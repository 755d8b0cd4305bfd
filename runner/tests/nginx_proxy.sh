# The reverse proxy in front of the public listener, as the tests run it:
# Debian's nginx with a configuration and a self-signed certificate of
# their own, in a temporary folder (no system configuration is read).
#
# Source it, then: nginx_proxy_start FOLDER UPSTREAM_PORT. It sets
#   NGINX_CERT          the certificate (for "node.example" and "probe.test"),
#                       for curl's --cacert or CURL_CA_BUNDLE
#   NGINX_PORT          a proxy as deployed: the client's address is appended
#                       to X-Forwarded-For. The tests stand in for outside
#                       clients by naming their address in "X-Test-Client"
#                       (trusted from loopback only, as nginx's real-IP rule).
#   NGINX_PASS_PORT     a proxy that passes X-Forwarded-For on as sent, so
#                       the node's reading of odd values can be seen.
#   NGINX_PROBE_PORT    the machine reaching its own public address from
#                       outside: every request arrives from 192.0.2.1.
# nginx_proxy_stop ends it (also on the caller's exit trap).

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

nginx_proxy_start() {
  local dir="$1" upstream="$2"
  mkdir -p "$dir/logs" "$dir/tmp"
  NGINX_DIR="$dir"
  NGINX_CERT="$dir/cert.pem"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=node.example" \
    -addext "subjectAltName=DNS:node.example,DNS:probe.test" \
    -keyout "$dir/key.pem" -out "$NGINX_CERT" 2>"$dir/openssl.err" ||
    { cat "$dir/openssl.err" >&2; return 1; }
  # A port picked free can be taken before nginx binds it: picked again.
  local attempt
  for attempt in 1 2 3 4 5; do
    NGINX_PORT="$(free_port)"
    NGINX_PASS_PORT="$(free_port)"
    NGINX_PROBE_PORT="$(free_port)"
    cat > "$dir/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  ssl_certificate $NGINX_CERT;
  ssl_certificate_key $dir/key.pem;
  proxy_http_version 1.1;
  proxy_buffering off;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    set_real_ip_from 127.0.0.1;
    real_ip_header X-Test-Client;
    location / {
      proxy_pass http://127.0.0.1:$upstream;
      proxy_set_header Host \$http_host;
      proxy_set_header X-Test-Client "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
  server {
    listen 127.0.0.1:$NGINX_PASS_PORT ssl;
    location / {
      proxy_pass http://127.0.0.1:$upstream;
      proxy_set_header Host \$http_host;
      proxy_set_header X-Forwarded-For \$http_x_forwarded_for;
    }
  }
  server {
    listen 127.0.0.1:$NGINX_PROBE_PORT ssl;
    location / {
      proxy_pass http://127.0.0.1:$upstream;
      proxy_set_header Host \$http_host;
      proxy_set_header X-Forwarded-For 192.0.2.1;
    }
  }
}
CONF
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" 2>"$dir/logs/start.err" &
    NGINX_PID=$!
    local i
    for i in $(seq 600); do
      if curl -s -o /dev/null --cacert "$NGINX_CERT" --resolve "node.example:$NGINX_PORT:127.0.0.1" \
        "https://node.example:$NGINX_PORT/"; then
        return 0
      fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    grep -qs "Address already in use" "$dir/logs/start.err" "$dir/logs/error.log" || break
    wait "$NGINX_PID" 2>/dev/null || true
    : > "$dir/logs/error.log"
  done
  echo "nginx did not start:" >&2
  cat "$dir/logs/start.err" "$dir/logs/error.log" >&2
  return 1
}

nginx_proxy_stop() {
  if [ -n "${NGINX_PID:-}" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  fi
}
