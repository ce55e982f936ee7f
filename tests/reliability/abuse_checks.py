"""What another local process or a web page can throw at the API: slow connections, requests
from a page of another site, and random or malformed requests on every body route."""
import functools
import http.server
import json
import os
import random
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import urllib.parse

from harness import PASSWORD, USER, Server, connect, free_port

# The limits the server promises (see app/api/http/connection_limits.hpp), with room for a slow
# machine.
HEADER_DEADLINE = 10
BODY_GRACE = 10
SLACK = 8


def seconds_until_closed(sock, trickle, interval, limit):
    """Sends `trickle` one byte every `interval` s; seconds until the server closes, or None."""
    start = time.monotonic()
    sock.settimeout(interval)
    at = 0
    while time.monotonic() - start < limit:
        try:
            if at < len(trickle):
                sock.send(trickle[at:at + 1])
                at += 1
            data = sock.recv(4096)
            if not data:
                return time.monotonic() - start
            # An answer (a refusal) is fine; the connection must still end.
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - start
    return None


def check_slow_clients(binary, web_dir, held):
    home = tempfile.mkdtemp(prefix="qelvan-slow-")
    server = Server(binary, web_dir, home).start()
    try:
        request = ("GET /api/meta HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % server.port).encode()
        slow = [connect(server.port) for _ in range(held)]
        stop = threading.Event()

        def trickle():
            at = 0
            while not stop.is_set() and at < len(request):
                for s in slow:
                    try:
                        s.send(request[at:at + 1])
                    except OSError:
                        pass
                at += 1
                stop.wait(3)

        trickler = threading.Thread(target=trickle)
        trickler.start()
        results = {}

        def header_trickle():
            sock = connect(server.port)
            try:
                results["header"] = seconds_until_closed(sock, request, 1.0, 60)
            finally:
                sock.close()

        body_head = ("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: "
                     "application/json\r\nContent-Length: 200\r\n\r\n" % server.port).encode()

        def body_trickle():
            # The headers at once, then one body byte every 2 s.
            sock = connect(server.port)
            try:
                sock.sendall(body_head)
                results["body"] = seconds_until_closed(sock, b"{" * 200, 2.0, 60)
            finally:
                sock.close()

        watchers = [threading.Thread(target=header_trickle), threading.Thread(target=body_trickle)]
        for w in watchers:
            w.start()
        time.sleep(0.5)
        answered = 0
        for _ in range(10):
            answer = server.request("GET", "/api/meta", timeout=5)
            answered += answer.status == 200
            time.sleep(0.2)
        token = server.sign_in()
        assert server.request("GET", "/api/me", token=token, timeout=5).status == 200
        for w in watchers:
            w.join()
        stop.set()
        trickler.join()
        for s in slow:
            s.close()
        assert answered == 10, "only %d of 10 requests answered beside %d slow ones" % (answered, held)
        assert results["header"] is not None and results["header"] < HEADER_DEADLINE + SLACK, \
            "a trickled header kept its connection for %r s" % results["header"]
        assert results["body"] is not None and results["body"] < BODY_GRACE + SLACK, \
            "a trickled body kept its connection for %r s" % results["body"]
        return ("requests answered beside %d slow connections; trickled header cut after %.0f s, "
                "trickled body after %.0f s" % (held, results["header"], results["body"]))
    finally:
        server.stop()


PAGE = """<!doctype html><meta charset="utf-8"><body>
<script>
(async () => {
  const api = "http://127.0.0.1:%(port)d";
  const attempts = [];
  for (let i = 0; i < 6; i++) attempts.push({username: "%(user)s", password: "wrong-" + i});
  attempts.push({username: "%(user)s", password: "%(password)s"});
  let answered = 0, failed = 0;
  for (const body of attempts) {
    try {
      await fetch(api + "/api/login", {method: "POST", mode: "no-cors",
                                       body: new Blob([JSON.stringify(body)])});
      answered++;
    } catch (e) { failed++; }
  }
  document.body.setAttribute("data-result", "answered=" + answered + " failed=" + failed);
})();
</script>
"""


def sign_in_traces(db_path):
    conn = sqlite3.connect(db_path)
    try:
        audit = conn.execute("SELECT COUNT(*) FROM audit_logs WHERE action LIKE 'auth.%'").fetchone()[0]
        fails = conn.execute("SELECT COUNT(*) FROM settings WHERE key LIKE 'fail:%' AND value != '0'"
                             " OR key LIKE 'lock:%' AND value != ''").fetchone()[0]
        return audit, fails
    finally:
        conn.close()


def check_cross_origin_page(binary, web_dir, chromium):
    if not chromium or not os.path.exists(chromium):
        return "SKIPPED: no chromium at %s" % chromium
    home = tempfile.mkdtemp(prefix="qelvan-origin-")
    server = Server(binary, web_dir, home).start()
    page_dir = tempfile.mkdtemp(prefix="qelvan-page-")
    profile = tempfile.mkdtemp(prefix="qelvan-chromium-")
    with open(os.path.join(page_dir, "index.html"), "w") as f:
        f.write(PAGE % {"port": server.port, "user": USER, "password": PASSWORD})
    handler = functools.partial(QuietHandler, directory=page_dir)
    site = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    try:
        before = sign_in_traces(server.db_path)
        # "localhost" is another site than "127.0.0.1", as any web site would be.
        url = "http://localhost:%d/index.html" % site.server_address[1]
        result = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", "--user-data-dir=" + profile, "--virtual-time-budget=15000",
             "--dump-dom", url],
            capture_output=True, text=True, timeout=120)
        assert 'data-result="answered=7 failed=0"' in result.stdout, \
            "the page's requests did not all reach the server: %r %r" % (
                result.stdout[-300:], result.stderr[-500:])
        after = sign_in_traces(server.db_path)
        assert after == before, "the page's sign-ins were processed: %r -> %r" % (before, after)
        assert server.request("POST", "/api/login",
                              {"username": USER, "password": PASSWORD}).status == 200, \
            "the account is locked"
        return "7 no-cors sign-ins from another site reached the server; none processed"
    finally:
        site.shutdown()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


# Every route that takes a body, with placeholders for ids.
BODY_ROUTES = [
    ("POST", "/api/login"), ("POST", "/api/logout"), ("POST", "/api/change-password"),
    ("POST", "/api/cases"), ("PUT", "/api/cases/{case}"),
    ("POST", "/api/cases/{case}/payments"), ("POST", "/api/cases/{case}/follow-ups"),
    ("POST", "/api/cases/{case}/expenses"), ("POST", "/api/cases/{case}/attachments"),
    ("POST", "/api/import/json"), ("POST", "/api/users"), ("PUT", "/api/users/{user}"),
    ("POST", "/api/users/{user}/password"), ("POST", "/api/tenants"),
    ("PUT", "/api/tenants/{tenant}"), ("POST", "/api/settings"), ("POST", "/api/ai/generate"),
]
ODD_IDS = ["..", "%2e%2e", "%00", "x" * 3000, "案件", "%ff%fe", "a%2Fb", "-1", "null", "%20"]
KEYS = ["username", "password", "old", "new", "caseNo", "insured", "recoverTarget", "paidAmount",
        "amount", "date", "method", "note", "content", "way", "nextPlan", "type", "filename",
        "mime", "status", "cases", "data", "role", "tenantId", "displayName", "code", "name",
        "serverUrl", "aiEnabled", "purpose", "caseId", "instruction", "image", "model", "limitDate",
        "payDate", "nextDate", "hearingDate"]


def random_value(rng, depth=0):
    kind = rng.randrange(14 if depth < 3 else 10)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.choice([0, -1, 1, 2 ** 63, -(2 ** 63), 2 ** 64 + 1, 10 ** 30])
    if kind == 3:
        return rng.choice([1.7e308, -1.7e308, 1e13, 1e-320, 0.1, 3.5])
    if kind == 4:
        return "".join(chr(rng.randrange(1, 0x3000)) for _ in range(rng.randrange(0, 40)))
    if kind == 5:
        return rng.choice(["", " ", "\u3000", "2025-13-45", "9999-12-31", "abc", "1e400", "NaN",
                           "-0", "../../etc/passwd", "a/b", "a\\b", "\x00", "<script>"])
    if kind == 6:
        return "x" * rng.choice([300, 70000, 900000])
    if kind == 7:
        return rng.choice(["处理中", "已结案", "审理中", "现金", "电话", "super_admin", "active"])
    if kind == 8:
        return "数" * rng.randrange(1, 200)
    if kind == 9:
        return rng.randrange(-10 ** 6, 10 ** 6) / 7
    if kind in (10, 11):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))]
    return {rng.choice(KEYS): random_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))}


def random_body(rng):
    """Bytes of a body: mostly JSON objects over the known keys, some of it broken."""
    kind = rng.randrange(10)
    if kind < 6:
        obj = {rng.choice(KEYS): random_value(rng) for _ in range(rng.randrange(0, 8))}
        text = json.dumps(obj, ensure_ascii=rng.random() < 0.5)
        return text.encode("utf-8")
    if kind == 6:
        text = json.dumps({rng.choice(KEYS): random_value(rng) for _ in range(4)})
        return text[:rng.randrange(0, max(1, len(text)))].encode()  # cut short
    if kind == 7:
        return os.urandom(rng.randrange(0, 2000))
    if kind == 8:
        return rng.choice([b"[" * 100000, b"{\"a\":" * 50000, b'{"content":"\\ud800"}',
                           b'{"amount":1e999999}', b"\xef\xbb\xbf{}", b"null", b"[]", b"\"x\"",
                           b'{"a":1,"a":2}', b'{"filename":"x","content":"' + b"A" * 4_000_001 + b'"}'])
    return json.dumps(random_value(rng)).encode()


def check_fuzz(binary, web_dir, requests, seed, deadline=0):
    """At least `requests` requests, and more until `deadline` (monotonic seconds) passes."""
    home = tempfile.mkdtemp(prefix="qelvan-fuzz-")
    server = Server(binary, web_dir, home).start()
    rng = random.Random(seed)
    try:
        token = server.sign_in()
        ids = {"case": server.create_case(token, "FUZZ-1"), "user": "u_x", "tenant": "t_x"}
        statuses = {}
        unexpected = []
        content_types = [None, "application/json", "application/json; charset=gbk", "text/plain",
                         "application/x-www-form-urlencoded", "application/vnd.x+json",
                         "multipart/form-data; boundary=zz", "multipart/form-data"]
        n = 0
        while n < requests or time.monotonic() < deadline:
            n += 1
            method, path = rng.choice(BODY_ROUTES)
            for name, value in ids.items():
                path = path.replace("{%s}" % name, rng.choice(ODD_IDS) if rng.random() < 0.2 else value)
            path = urllib.parse.quote(path, safe="/%-._~")
            headers = {}
            content_type = rng.choice(content_types)
            if content_type:
                headers["Content-Type"] = content_type
            try:
                answer = server.request(method, path, token=token if rng.random() < 0.8 else None,
                                        headers=headers, raw_body=random_body(rng), timeout=30)
            except OSError as e:
                if not server.alive():
                    raise AssertionError("the server died on request %d (%s %s)" % (n, method, path))
                statuses["connection ended"] = statuses.get("connection ended", 0) + 1
                continue
            statuses[answer.status] = statuses.get(answer.status, 0) + 1
            if answer.status >= 500:
                unexpected.append((answer.status, method, path[:80], answer.body[:120]))
        assert server.alive(), "the server died"
        assert not unexpected, "%d unexpected 5xx, e.g. %r" % (len(unexpected), unexpected[:3])
        return "%d fuzzed requests, 0 crashes, 0 5xx (statuses %r)" % (
            n, dict(sorted(statuses.items(), key=str)))
    finally:
        server.stop()
