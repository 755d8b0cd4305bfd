#!/usr/bin/env python3
"""Slow HTTP clients on a loopback port: each connection sends its request a
byte at a time and never finishes on its own within the run.

  slow_clients.py PORT COUNT [options]
    --host H        loopback address (127.0.0.1)
    --body TEXT     send whole headers of a POST /mcp with this body, then
                    trickle the body; without it the headers never end
    --header H      one more request header (repeatable)
    --every S       seconds between two bytes of one connection (0.1)
    --ready FILE    written once every connection has sent its first byte
    --stop FILE     reconnect when cut, until this file exists
    --seconds S     the run's bound (60: a loaded machine may be slow to cut;
                    a run ends as soon as every connection is cut)

Without --stop it ends once every connection was cut by the server, and
prints "cut K of COUNT: S..." with the status of each cut connection's reply
("-" for none). With --stop it prints "cut K" (all cuts, reconnections
included). A connection that sent its whole request prints "sent".
"""
import argparse
import os
import select
import socket
import time

a = argparse.ArgumentParser()
a.add_argument("port", type=int)
a.add_argument("count", type=int)
a.add_argument("--host", default="127.0.0.1")
a.add_argument("--body")
a.add_argument("--header", action="append", default=[])
a.add_argument("--every", type=float, default=0.1)
a.add_argument("--ready")
a.add_argument("--stop")
a.add_argument("--seconds", type=float, default=60)
args = a.parse_args()
if not args.host.startswith("127."):
    raise SystemExit("loopback only")


def request():
    extra = "".join(h + "\r\n" for h in args.header)
    if args.body is None:
        head = "GET /health HTTP/1.1\r\nHost: %s\r\n%sX-Pad: " % (args.host, extra)
        return head.encode(), None
    body = args.body.encode()
    head = ("POST /mcp HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
            "Accept: application/json, text/event-stream\r\n%sContent-Length: %d\r\n\r\n") % (
                args.host, extra, len(body))
    return head.encode(), body


class Client:
    def __init__(self):
        head, body = request()
        self.sock = socket.create_connection((args.host, args.port), timeout=5)
        self.sock.setblocking(False)
        if body is None:
            self.todo, self.sent = head, 0  # then "a" forever
        else:
            self._send_all(head)
            self.todo, self.sent = body, 0
        self.reply = b""
        self.done = False

    def _send_all(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)

    def step(self):
        """One byte more; False once the server has cut the connection."""
        if self.sent < len(self.todo):
            byte = self.todo[self.sent:self.sent + 1]
        elif args.body is None:
            byte = b"a"
        else:
            self.done = True
            return True
        try:
            self.sock.send(byte)
        except OSError:
            return False
        self.sent += 1
        return True

    def cut(self):
        """Whether the server closed it; what it answered is kept."""
        try:
            r, _, _ = select.select([self.sock], [], [], 0)
            if not r:
                return False
            data = self.sock.recv(65536)
        except OSError:
            return True
        if not data:
            return True
        self.reply += data
        return False

    def status(self):
        parts = self.reply.split(b" ", 2)
        return parts[1].decode() if len(parts) > 1 and parts[0].startswith(b"HTTP/") else "-"


clients = [Client() for _ in range(args.count)]
for c in clients:
    c.step()
if args.ready:
    open(args.ready, "w").close()
end = time.monotonic() + args.seconds
cuts, statuses = 0, []
while time.monotonic() < end and clients:
    if args.stop and os.path.exists(args.stop):
        break
    time.sleep(args.every)
    for i, c in enumerate(clients):
        if c is None:
            continue
        if c.cut() or not c.step():
            cuts += 1
            statuses.append(c.status())
            c.sock.close()
            clients[i] = None
            if args.stop:
                try:
                    clients[i] = Client()
                except OSError:
                    pass
        elif c.done and not args.stop:
            print("sent")
            raise SystemExit(0)
    if not args.stop:
        clients = [c for c in clients if c is not None]
if args.stop:
    print("cut %d" % cuts)
else:
    print("cut %d of %d: %s" % (cuts, args.count, " ".join(statuses)))
