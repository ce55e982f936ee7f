#!/usr/bin/env python3
"""Benchmarks: the product next to its floors, in one run.

    bench/run.py [--large] [--rounds N] [--build DIR] [--work DIR] [--out FILE]

Builds the bench programs, generates data directories of 1,000 and 10,000 cases (and 50,000
with --large) with realistic Chinese texts and about eight entries a case, and measures, with
medians over interleaved rounds:

  * the case list (each sort, a common and a rare search word) against `sqlite3 -json` of the
    same rows in the same order;
  * the dashboard and the board against the list;
  * sign-in against the bare PBKDF2 derivation;
  * a 50 MiB upload against `cp` of the file, with the server's peak memory over the payload;
  * start to first answer against a bare cpp-httplib server on the same database;
  * small reads: one kept-alive client, and 8 clients at once (p50 / p99);
  * the team listener (HTTPS on one of the machine's addresses): 8 TLS clients on kept-alive
    connections (p50 of small reads, target within 2× the same on loopback) and the case list
    over TLS (target within 1.3× loopback), its certificate checked by its fingerprint;
  * resident memory after 10 list requests against idle, and the peak of one list request;
  * resident memory against idle after each large answer or whole-ledger computation (the two
    downloads, the calendar file alone and four at once, the hearing conflicts of the ledger
    and of one case, the dashboard, the board), and the time of one case's conflict check
    against the whole ledger's;
  * the import of the system's own JSON backup (10,000 cases; 50,000 with --large) into an
    empty institution: its time, its peak memory over the backup's size, the memory after it.

Prints the table and writes it as Markdown to bench/results.md (or --out). Python standard
library only; needs cmake, ninja, sqlite3 and cp.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import platform
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Where the servers run: a build tree's program takes `web/` of its working directory when the
# interface has not been built; see page_folder().
SERVER_CWD = [ROOT]
CLOSED = "('已结案', '已终止')"
CASE_COLUMNS = ("id, tenant_id, case_no, claim_no, insured, insured_phone, type, accident_date, "
                "pay_date, paid_amount, recover_target, limit_date, defendant, defendant_phone, "
                "court, court_case_no, filing_date, hearing_date, exec_case_no, status, lawyer, "
                "owner, next_action, next_date, asset_clue, memo, created_at, updated_at, "
                "created_by")
ENTRY_QUERIES = [
    ("payments", "id, date, amount, method, note", "date"),
    ("follow_ups", "id, date, way, content, next_plan, operator", "date"),
    ("expenses", "id, date, type, amount, note", "date"),
    ("attachments", "id, filename, size, mime, uploaded_at, uploaded_by", "uploaded_at"),
]
SEARCHED = "case_no, claim_no, insured, defendant, court, court_case_no, lawyer, owner"
SORT_SQL = {
    "urgent": f"(status IN {CLOSED}), limit_date, rowid",
    "amount": "recover_target DESC, rowid",
    "rate": "(SELECT total(amount) FROM payments WHERE case_id = cases.id) / recover_target, rowid",
    "recent": "updated_at DESC, rowid DESC",
}


def median(values):
    return statistics.median(values) if values else float("nan")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Server:
    """A `bench_serve` process; `first_answer` is the time from its start to its first answer."""

    def __init__(self, build, mode, data_dir):
        args = [os.path.join(build, "bench_serve"), mode, data_dir]
        if mode == "bare":
            args.append(str(free_port()))
        env = dict(os.environ, QELVAN_INITIAL_PASSWORD="bench-initial-password")
        start = time.perf_counter()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, cwd=SERVER_CWD[0])
        line = self.proc.stdout.readline().decode().split()
        self.first_answer = time.perf_counter() - start
        if len(line) != 3 or line[0] != "first-answer" or line[1] != "200":
            raise RuntimeError(f"{mode} server did not answer: {line}")
        self.port = int(line[2])
        self.pid = self.proc.pid

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)

    def request(self, method, path, body=None, token=None, headers=None, conn=None):
        """(seconds, status, body bytes) of one request; a new connection unless `conn`."""
        own = conn is None
        if own:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        all_headers = dict(headers or {})
        if token:
            all_headers["Authorization"] = "Bearer " + token
        if body is not None:
            all_headers["Content-Type"] = "application/json"
        start = time.perf_counter()
        conn.request(method, path, body=body, headers=all_headers)
        response = conn.getresponse()
        data = response.read()
        elapsed = time.perf_counter() - start
        if own:
            conn.close()
        return elapsed, response.status, data

    def sign_in(self):
        body = json.dumps({"username": "bench", "password": "bench-password"})
        seconds, status, data = self.request("POST", "/api/login", body)
        if status != 200:
            raise RuntimeError(f"sign-in failed: {data[:200]}")
        return seconds, json.loads(data)["token"]


def quote(text):
    return "'" + text.replace("'", "''") + "'"


def floor_sql(tenant, sort, search):
    """The statements whose `sqlite3 -json` output is the floor of a list answer."""
    where = f"tenant_id = {quote(tenant)}"
    if search:
        joined = " || ' ' || ".join(f"ifnull({c}, '')" for c in SEARCHED.split(", "))
        where += f" AND ({joined}) LIKE {quote('%' + search + '%')}"
    statements = [f"SELECT {CASE_COLUMNS} FROM cases WHERE {where} ORDER BY {SORT_SQL[sort]}"]
    for table, columns, order in ENTRY_QUERIES:
        statements.append(f"SELECT case_id, {columns} FROM {table} WHERE case_id IN "
                          f"(SELECT id FROM cases WHERE {where}) ORDER BY {order}, rowid")
    return "; ".join(statements) + ";"


def run_floor(db, sql):
    start = time.perf_counter()
    out = subprocess.run(["sqlite3", "-json", db, sql], stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - start, len(out)


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.rows = []  # (section, what, product, floor, unit, note)
        self.notes = []

    def add(self, section, what, product, floor=None, unit="s", note=""):
        self.rows.append((section, what, product, floor, unit, note))
        ratio = f"{product / floor:.2f}×" if floor else ""
        shown_floor = fmt(floor, unit) if floor is not None else ""
        print(f"  {what:<48} {fmt(product, unit):>12} {shown_floor:>12} {ratio:>8}  {note}",
              flush=True)

    def build_programs(self):
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            subprocess.run(["cmake", "-S", ROOT, "-B", self.build, "-G", "Ninja"], check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", self.build, "--target", "bench_make_data",
                        "bench_serve", "bench_load"], check=True, stdout=subprocess.DEVNULL)

    def make_data(self, cases):
        data_dir = os.path.join(self.args.work, f"cases-{cases}")
        shutil.rmtree(data_dir, ignore_errors=True)
        start = time.perf_counter()
        out = subprocess.run([os.path.join(self.build, "bench_make_data"), data_dir, str(cases)],
                             stdout=subprocess.PIPE, check=True).stdout
        info = json.loads(out)
        info["dir"] = data_dir
        info["db"] = os.path.join(data_dir, "data", "qelvan.db")
        info["tenant"] = subprocess.run(
            ["sqlite3", info["db"], "SELECT id FROM tenants WHERE code = 'BENCH'"],
            stdout=subprocess.PIPE, check=True, text=True).stdout.strip()
        print(f"data: {cases} cases, {info['entries']} entries, "
              f"{os.path.getsize(info['db']) / 1e6:.0f} MB database "
              f"({time.perf_counter() - start:.1f} s)", flush=True)
        return info

    # ---- one data size ---------------------------------------------------------------------

    def lists(self, info, rounds):
        cases = info["cases"]
        section = f"{cases:,} cases"
        print(f"\n{section}", flush=True)
        server = Server(self.build, "product", info["dir"])
        try:
            _, token = server.sign_in()
            time.sleep(0.3)
            idle = proc_status(server.pid, "VmRSS")
            # Warm both sides once (page cache, the server's readers).
            server.request("GET", "/api/cases", token=token)
            run_floor(info["db"], floor_sql(info["tenant"], "urgent", ""))

            list_times = {}
            answer_size = 0
            cases_to_try = [(sort, "") for sort in SORT_SQL] + [
                ("urgent", info["common"]), ("urgent", info["rare"])]
            for sort, search in cases_to_try:
                path = f"/api/cases?sort={sort}"
                if search:
                    path += "&q=" + urlquote(search)
                product, floor = [], []
                size = floor_size = 0
                for _ in range(rounds):
                    seconds, status, data = server.request("GET", path, token=token)
                    assert status == 200, data[:200]
                    product.append(seconds)
                    size = len(data)
                    seconds, floor_size = run_floor(info["db"],
                                                    floor_sql(info["tenant"], sort, search))
                    floor.append(seconds)
                label = f"list, sort {sort}" + (f", search “{search}”" if search else "")
                found = json.loads(data)["cases"]
                note = f"{len(found):,} cases, {size / 1e6:.1f} MB (floor {floor_size / 1e6:.1f} MB)"
                self.add(section, label, median(product), median(floor), note=note)
                list_times[(sort, search)] = median(product)
                if sort == "urgent" and not search:
                    answer_size = size
                if search == info["rare"] and found:
                    self.small_read_path = f"/api/cases/{found[0]['id']}"

            base = list_times[("urgent", "")]
            for name in ("dashboard", "board"):
                times = []
                for _ in range(rounds):
                    seconds, status, data = server.request("GET", f"/api/{name}", token=token)
                    assert status == 200, data[:200]
                    times.append(seconds)
                self.add(section, f"{name} (floor: the list)", median(times), base,
                         note=f"{len(data) / 1e3:.0f} kB")

            # Memory: the peak of one list request, then 10 more and what stays.
            time.sleep(0.3)
            before = proc_status(server.pid, "VmRSS")
            reset_peak(server.pid)
            server.request("GET", "/api/cases", token=token)
            peak = proc_status(server.pid, "VmHWM") - before
            self.add(section, "list peak memory over the answer size", peak / answer_size, None,
                     unit="×", note=f"+{peak / 1e6:.0f} MB for a {answer_size / 1e6:.0f} MB answer")
            for _ in range(10):
                server.request("GET", "/api/cases", token=token)
            time.sleep(0.5)
            after = proc_status(server.pid, "VmRSS")
            self.add(section, "RSS after 10 list requests (floor: idle)", after, idle, unit="MB",
                     note=f"+{(after - idle) / 1e6:.0f} MB")

            self.memory_after_large_answers(server, token, section, idle, rounds)

            if cases == self.args.small_read_size:
                self.small_reads(server, token, section)
        finally:
            server.stop()

    def memory_after_large_answers(self, server, token, section, idle, rounds):
        """Resident memory after each large answer, against idle (the goal: within 50 MB)."""
        _, _, data = server.request("GET", "/api/cases", token=token)
        # A case with a hearing date, a coming one when there is one: the check reads that day.
        today = time.strftime("%Y-%m-%d")
        with_hearing = sorted((c for c in json.loads(data)["cases"] if c.get("hearingDate")),
                              key=lambda c: c["hearingDate"] < today)
        one_case = with_hearing[0]["id"] if with_hearing else None

        def get(path):
            _, status, body = server.request("GET", path, token=token)
            assert status == 200, (path, body[:200])

        def four_calendars():
            threads = [threading.Thread(target=get, args=("/api/calendar.ics",))
                       for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        requests = [
            ("CSV export", lambda: get("/api/export/csv")),
            ("JSON export", lambda: get("/api/export/json")),
            ("calendar file", lambda: get("/api/calendar.ics")),
            ("four calendar files at once", four_calendars),
            ("hearing conflicts of the ledger", lambda: get("/api/hearing-conflicts")),
            ("dashboard", lambda: get("/api/dashboard")),
            ("board", lambda: get("/api/board")),
        ]
        if one_case:
            requests.append(("hearing conflicts of one case",
                             lambda: get(f"/api/hearing-conflicts?caseId={one_case}")))
        worst = 0
        for label, run in requests:
            run()
            time.sleep(0.3)
            after = proc_status(server.pid, "VmRSS")
            worst = max(worst, after - idle)
            self.add(section, f"RSS after {label} (floor: idle)", after, idle, unit="MB",
                     note=f"+{(after - idle) / 1e6:.0f} MB")
        if one_case:
            one, whole = [], []
            for _ in range(rounds):
                one.append(server.request(
                    "GET", f"/api/hearing-conflicts?caseId={one_case}", token=token)[0])
                whole.append(server.request("GET", "/api/hearing-conflicts", token=token)[0])
            self.add(section, "conflict check of one case (floor: the whole ledger's)",
                     median(one), median(whole))

    def import_backup(self, info):
        """The ledger's own JSON backup imported into an empty institution of a new data
        directory: time, peak memory over the backup size, memory left after it."""
        cases = info["cases"]
        section = "import"
        print(f"\n{section} ({cases:,} cases)", flush=True)
        source = Server(self.build, "product", info["dir"])
        try:
            _, token = source.sign_in()
            _, status, backup = source.request("GET", "/api/export/json", token=token)
            assert status == 200, backup[:200]
        finally:
            source.stop()
        empty_dir = os.path.join(self.args.work, "import-target")
        shutil.rmtree(empty_dir, ignore_errors=True)
        subprocess.run([os.path.join(self.build, "bench_make_data"), empty_dir, "0"],
                       stdout=subprocess.DEVNULL, check=True)
        server = Server(self.build, "product", empty_dir)
        try:
            _, token = server.sign_in()
            time.sleep(0.3)
            idle = proc_status(server.pid, "VmRSS")
            reset_peak(server.pid)
            seconds, status, data = server.request("POST", "/api/import/json", backup,
                                                   token=token)
            assert status == 200, data[:300]
            peak = proc_status(server.pid, "VmHWM") - idle
            answer = json.loads(data)
            assert len(answer["imported"]) == cases, (len(answer["imported"]), answer["errors"][:3])
            time.sleep(0.5)
            after = proc_status(server.pid, "VmRSS")
        finally:
            server.stop()
            shutil.rmtree(empty_dir, ignore_errors=True)
        self.add(section, f"import of the JSON backup, {cases:,} cases", seconds, None,
                 note=f"{len(backup) / 1e6:.0f} MB backup, {cases / seconds:,.0f} cases/s")
        self.add(section, "import peak memory over the backup size", peak / len(backup), None,
                 unit="×", note=f"+{peak / 1e6:.0f} MB for a {len(backup) / 1e6:.0f} MB backup")
        self.add(section, "RSS after the import (floor: idle)", after, idle, unit="MB",
                 note=f"+{(after - idle) / 1e6:.0f} MB")

    def small_reads(self, server, token, section):
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        for label, headers in (("", {}), (", the window's Accept-Encoding",
                                          {"Accept-Encoding": "gzip, deflate, br"})):
            times = []
            for _ in range(300):
                seconds, status, _ = server.request("GET", "/api/me", token=token, conn=conn,
                                                    headers=headers)
                assert status == 200
                times.append(seconds)
            self.add(section, f"GET /api/me, kept-alive connection{label}", median(times) * 1000,
                     None, unit="ms", note=f"p99 {percentile(times, 0.99) * 1000:.2f} ms")
        conn.close()
        paths = ["/api/me", getattr(self, "small_read_path", "/api/meta")]
        out = subprocess.run([os.path.join(self.build, "bench_load"), str(server.port), token, "8",
                              "200"] + paths, stdout=subprocess.PIPE, check=True, text=True).stdout
        load = json.loads(out)
        self.add(section, "8 clients, small reads (me, one case): p50", load["p50_ms"], None,
                 unit="ms", note=f"p99 {load['p99_ms']:.2f} ms, {load['per_second']:.0f}/s")

    # ---- the team listener -------------------------------------------------------------------

    def network_listener(self, info, rounds):
        """8 TLS clients and the case list over HTTPS against the same on loopback, on a server
        whose config.json switches the listener on (restored afterwards)."""
        section = f"{info['cases']:,} cases, team listener (HTTPS)"
        address = machine_address()
        if address is None:
            self.notes.append("team listener: skipped, the machine has no network address")
            return
        print(f"\n{section} on {address}", flush=True)
        config_path = os.path.join(info["dir"], "config.json")
        with open(config_path, encoding="utf-8") as f:
            original = f.read()
        config = json.loads(original)
        lan_port = free_port()
        config.update({"lan_enabled": True, "lan_port": lan_port})
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False, indent=2)
        server = Server(self.build, "product", info["dir"])
        try:
            _, token = server.sign_in()
            with open(os.path.join(info["dir"], "tls", "lan-cert.pem"), encoding="ascii") as f:
                expected = hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE  # checked by its fingerprint below

            def https():
                conn = http.client.HTTPSConnection(address, lan_port, timeout=600,
                                                   context=context)
                conn.connect()
                served = hashlib.sha256(conn.sock.getpeercert(binary_form=True)).hexdigest()
                assert served == expected, "the listener serves another certificate"
                return conn

            tls_conn = https()
            loop_conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=600)
            headers = {"Authorization": "Bearer " + token}
            for conn in (tls_conn, loop_conn):  # warm both
                conn.request("GET", "/api/cases", headers=headers)
                conn.getresponse().read()
            over_tls, over_loop = [], []
            for _ in range(rounds):
                for conn, times in ((tls_conn, over_tls), (loop_conn, over_loop)):
                    start = time.perf_counter()
                    conn.request("GET", "/api/cases", headers=headers)
                    response = conn.getresponse()
                    data = response.read()
                    times.append(time.perf_counter() - start)
                    assert response.status == 200, data[:200]
            tls_conn.close()
            loop_conn.close()
            self.add(section, "case list over TLS (floor: loopback)", median(over_tls),
                     median(over_loop), note=f"{len(data) / 1e6:.1f} MB; target ≤ 1.3×")

            paths = ["/api/me", getattr(self, "small_read_path", "/api/meta")]
            loads = {}
            for label, prefix, port in (("tls", ["--tls", address], lan_port),
                                        ("loopback", [], server.port)):
                out = subprocess.run([os.path.join(self.build, "bench_load")] + prefix +
                                     [str(port), token, "8", "300"] + paths,
                                     stdout=subprocess.PIPE, check=True, text=True).stdout
                loads[label] = json.loads(out)
            tls, loop = loads["tls"], loads["loopback"]
            self.add(section, "8 TLS clients, small reads: p50 (floor: loopback)", tls["p50_ms"],
                     loop["p50_ms"], unit="ms",
                     note=f"p99 {tls['p99_ms']:.2f} ms (loopback {loop['p99_ms']:.2f} ms), "
                          f"{tls['per_second']:.0f}/s; target ≤ 2×")
        finally:
            server.stop()
            with open(config_path, "w", encoding="utf-8") as f:
                f.write(original)

    # ---- start, sign-in, upload ------------------------------------------------------------

    def start_and_sign_in(self, info, rounds):
        section = "start-up and sign-in"
        print(f"\n{section} ({info['cases']:,} cases)", flush=True)
        # Both are short and noisy (scheduling, disk syncs): more rounds than the rest.
        short_rounds = max(10 * rounds, 20)
        product, bare = [], []
        for _ in range(short_rounds):
            for mode, times in (("product", product), ("bare", bare)):
                server = Server(self.build, mode, info["dir"])
                times.append(server.first_answer)
                server.stop()
        self.add(section, "start to first answer (floor: bare cpp-httplib)", median(product),
                 median(bare))

        server = Server(self.build, "product", info["dir"])
        try:
            row = subprocess.run(["sqlite3", info["db"],
                                  "SELECT salt FROM users WHERE username = 'bench'"],
                                 stdout=subprocess.PIPE, check=True, text=True).stdout.strip()
            salt = bytes.fromhex(row)
            sign_in, derive = [], []
            for _ in range(max(3 * rounds, 9)):
                sign_in.append(server.sign_in()[0])
                start = time.perf_counter()
                hashlib.pbkdf2_hmac("sha256", b"bench-password", salt, 200000, 32)
                derive.append(time.perf_counter() - start)
            self.add(section, "sign-in (floor: bare PBKDF2, 200,000 rounds)", median(sign_in),
                     median(derive))
        finally:
            server.stop()

    def upload(self, info, rounds):
        section = "upload"
        print(f"\n{section} (50 MiB file)", flush=True)
        payload = os.urandom(50 * 1024 * 1024)
        source = os.path.join(self.args.work, "upload.bin")
        with open(source, "wb") as f:
            f.write(payload)
        # Encoded once here: a text body would have http.client encode 67 MB inside the timing.
        body = json.dumps({"filename": "big.bin",
                           "content": base64.b64encode(payload).decode()}).encode()
        server = Server(self.build, "product", info["dir"])
        try:
            _, token = server.sign_in()
            _, _, data = server.request("GET", "/api/cases?q=" + urlquote(info["rare"]),
                                        token=token)
            case_id = json.loads(data)["cases"][0]["id"]
            uploads, copies, peaks = [], [], []
            for _ in range(rounds):
                target = os.path.join(self.args.work, "copy.bin")
                start = time.perf_counter()
                subprocess.run(["cp", source, target], check=True)
                copies.append(time.perf_counter() - start)
                os.remove(target)
                time.sleep(0.3)
                before = proc_status(server.pid, "VmRSS")
                reset_peak(server.pid)
                seconds, status, data = server.request(
                    "POST", f"/api/cases/{case_id}/attachments", body, token=token)
                assert status == 200, data[:300]
                uploads.append(seconds)
                peaks.append(proc_status(server.pid, "VmHWM") - before)
                attachment = json.loads(data)["attachment"]["id"]
                server.request("DELETE", f"/api/cases/{case_id}/attachments/{attachment}",
                               token=token)
            self.add(section, "50 MiB upload (floor: cp)", median(uploads), median(copies))
            self.add(section, "upload peak memory over the payload", median(peaks) / len(payload),
                     None, unit="×", note=f"+{median(peaks) / 1e6:.0f} MB")
        finally:
            server.stop()
            os.remove(source)

    # ---- output ----------------------------------------------------------------------------

    def markdown(self, started, load_before, load_after):
        lines = [
            "# Benchmark results",
            "",
            f"Taken with `bench/run.py{' --large' if self.args.large else ''}` on "
            f"{time.strftime('%Y-%m-%d', time.localtime(started))}: {platform.machine()}, "
            f"{os.cpu_count()} cores, Linux {platform.release()}. The machine was shared and "
            f"loaded while they were taken (load average {load_before:.1f} at the start, "
            f"{load_after:.1f} at the end, on {os.cpu_count()} cores): absolute times are noisy, "
            "the product and its floor were measured interleaved so that their ratio is the "
            "figure to read. Medians of "
            f"{self.args.rounds} rounds (50k cases: {max(1, self.args.rounds - 2)}; start-up "
            f"{max(10 * self.args.rounds, 20)}, sign-in {max(3 * self.args.rounds, 9)}).",
            "",
            "| section | what | product | floor | ratio | note |",
            "|---|---|---:|---:|---:|---|",
        ]
        for section, what, product, floor, unit, note in self.rows:
            ratio = f"{product / floor:.2f}×" if floor else ""
            shown_floor = fmt(floor, unit) if floor is not None else ""
            lines.append(f"| {section} | {what} | {fmt(product, unit)} | {shown_floor} | {ratio} "
                         f"| {note} |")
        lines += ["", "Floors: `sqlite3 -json` of the same rows (the case columns and the four "
                  "entry tables of the listed cases, in list order); the list itself for the "
                  "dashboard and board; `hashlib.pbkdf2_hmac` with the product's 200,000 rounds "
                  "for sign-in; `cp` of the 50 MiB file for the upload (sent as Base64 in JSON); "
                  "`bench_serve bare` (same database opened, a bare cpp-httplib server) for the "
                  "start. The product start is `bench_serve product`: the program's start-up "
                  "sequence up to the window, whose first request it makes itself.", ""]
        return "\n".join(lines)


def fmt(value, unit):
    if value is None:
        return ""
    if unit == "s":
        return f"{value * 1000:.0f} ms" if value < 10 else f"{value:.1f} s"
    if unit == "ms":
        return f"{value:.2f} ms"
    if unit == "MB":
        return f"{value / 1e6:.0f} MB"
    if unit == "×":
        return f"{value:.2f}×"
    return str(value)


def machine_address():
    """The first IPv4 address of the machine outside loopback (where the team listener is
    reached), or None."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"],
                         stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if "inet" in parts:
            return parts[parts.index("inet") + 1].split("/")[0]
    return None


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def urlquote(text):
    from urllib.parse import quote as q
    return q(text, safe="")


def page_folder(build, work):
    """The servers start only with a page folder: the built interface when there is one, else
    the small page of the reliability suite, copied to `work`/web."""
    if any(os.path.isdir(os.path.join(base, "web")) for base in (build, ROOT)):
        return
    shutil.copytree(os.path.join(ROOT, "tests", "reliability", "web"), os.path.join(work, "web"),
                    dirs_exist_ok=True)
    SERVER_CWD[0] = work


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--large", action="store_true", help="also 50,000 cases")
    parser.add_argument("--rounds", type=int, default=5, help="rounds per measurement")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    parser.add_argument("--work", default=None, help="where the data directories go")
    parser.add_argument("--out", default=os.path.join(ROOT, "bench", "results.md"))
    args = parser.parse_args()
    args.small_read_size = 10000
    own_work = args.work is None
    if own_work:
        args.work = tempfile.mkdtemp(prefix="qelvan-bench-")
    os.makedirs(args.work, exist_ok=True)
    page_folder(args.build, args.work)

    started = time.time()
    load_before = os.getloadavg()[0]
    bench = Bench(args)
    try:
        bench.build_programs()
        print(f"{'':2}{'what':<48} {'product':>12} {'floor':>12} {'ratio':>8}")
        sizes = [1000, 10000] + ([50000] if args.large else [])
        small = None
        for cases in sizes:
            info = bench.make_data(cases)
            bench.lists(info, args.rounds if cases < 50000 else max(1, args.rounds - 2))
            if cases == 10000:
                bench.start_and_sign_in(info, args.rounds)
                bench.network_listener(info, args.rounds)
            if cases == sizes[-1]:
                bench.import_backup(info)
            if cases == 1000:
                small = info
            elif info["dir"] != small["dir"]:
                shutil.rmtree(info["dir"], ignore_errors=True)
        # The first upload of a process is the slow one (see results.md): at least three.
        bench.upload(small, max(3, args.rounds))
    finally:
        if own_work:
            shutil.rmtree(args.work, ignore_errors=True)
    text = bench.markdown(started, load_before, os.getloadavg()[0])
    with open(args.out, "w") as f:
        f.write(text)
    print(f"\nwritten to {os.path.relpath(args.out, ROOT)} "
          f"({time.time() - started:.0f} s)")


if __name__ == "__main__":
    sys.exit(main())
