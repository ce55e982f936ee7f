"""Acknowledged writes survive: kill -9 at random moments, many writers at once, a full disk."""
import os
import random
import sqlite3
import subprocess
import tempfile
import threading
import time
import base64

from harness import Server


def database_state(db_path):
    """(payment ids, attachment stored paths, integrity_check text) of a stopped server's db."""
    conn = sqlite3.connect(db_path)
    try:
        integrity = conn.execute("PRAGMA integrity_check").fetchone()[0]
        payments = {row[0] for row in conn.execute("SELECT id FROM payments")}
        stored = {row[0] for row in conn.execute("SELECT stored_path FROM attachments")}
        return payments, stored, integrity
    finally:
        conn.close()


def add_payments(server, token, case_id, label, stop, acknowledged, lock, errors):
    """Adds payments until `stop`; the id of every one answered 200 goes to `acknowledged`."""
    n = 0
    while not stop.is_set():
        n += 1
        try:
            answer = server.request("POST", "/api/cases/%s/payments" % case_id,
                                    {"amount": 1, "note": "%s-%d" % (label, n)}, token, timeout=10)
        except OSError:
            continue  # the server was killed under this request: not acknowledged
        if answer.status == 200:
            with lock:
                acknowledged.add(answer.json["payment"]["id"])
        elif answer.status >= 500:
            with lock:
                errors.append((answer.status, answer.body[:200]))


def check_kill9(binary, web_dir, deadline, min_rounds):
    home = tempfile.mkdtemp(prefix="qelvan-kill9-")
    server = Server(binary, web_dir, home)
    acknowledged, lock, errors = set(), threading.Lock(), []
    rounds = 0
    case_id = None
    while rounds < min_rounds or time.monotonic() < deadline:
        server.start()
        token = server.sign_in()
        if case_id is None:
            case_id = server.create_case(token, "KILL-1")
        stop = threading.Event()
        writers = [threading.Thread(target=add_payments,
                                    args=(server, token, case_id, "r%d-w%d" % (rounds, i), stop,
                                          acknowledged, lock, errors))
                   for i in range(6)]
        for w in writers:
            w.start()
        time.sleep(random.uniform(0.3, 1.5))
        server.kill9()
        stop.set()
        for w in writers:
            w.join()
        payments, _, integrity = database_state(server.db_path)
        missing = acknowledged - payments
        assert integrity == "ok", "round %d: integrity_check says %s" % (rounds, integrity)
        assert not missing, "round %d: %d acknowledged payments lost" % (rounds, len(missing))
        rounds += 1
    assert not errors, "server errors during the writes: %r" % errors[:3]
    return "%d kill -9 rounds, %d acknowledged writes all present" % (rounds, len(acknowledged))


def check_concurrent_counts(binary, web_dir, writers, per_writer):
    home = tempfile.mkdtemp(prefix="qelvan-count-")
    server = Server(binary, web_dir, home).start()
    try:
        token = server.sign_in()
        case_id = server.create_case(token, "COUNT-1")
        failures = []

        def write(label):
            for i in range(per_writer):
                answer = server.request("POST", "/api/cases/%s/payments" % case_id,
                                        {"amount": 2.5, "note": "%s-%d" % (label, i)}, token)
                if answer.status != 200:
                    failures.append(answer.status)

        threads = [threading.Thread(target=write, args=("w%d" % i,)) for i in range(writers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        record = server.request("GET", "/api/cases/" + case_id, token=token).json["case"]
        expected = writers * per_writer
        assert not failures, "refused writes: %r" % failures[:5]
        assert len(record["payments"]) == expected, \
            "%d payments, expected %d" % (len(record["payments"]), expected)
        assert abs(float(record["paidSum"]) - 2.5 * expected) < 1e-6, record["paidSum"]
        return "%d writers x %d payments: exact count and sum" % (writers, per_writer)
    finally:
        server.stop()


def mount_tmpfs(path, size):
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr.strip()


def fill(path):
    """Writes `path` until the file system is full."""
    for piece, name in ((os.urandom(64 * 1024), path), (b"x" * 512, path + ".tail")):
        # Big pieces first, then small ones for the last blocks.
        try:
            with open(name, "wb") as f:
                while True:
                    f.write(piece)
                    f.flush()
        except OSError:
            pass


def stray_files(server, stored_paths):
    """Files under files/ that no attachment record names."""
    root = os.path.dirname(server.files_dir)
    known = {os.path.normpath(os.path.join(root, p)) for p in stored_paths}
    found = set()
    for folder, _, names in os.walk(server.files_dir):
        for name in names:
            found.add(os.path.normpath(os.path.join(folder, name)))
    return found - known


def check_disk_full(binary, web_dir):
    mount_point = tempfile.mkdtemp(prefix="qelvan-full-")
    mounted, why = mount_tmpfs(mount_point, "48m")
    if not mounted:
        os.rmdir(mount_point)
        return "SKIPPED: no tmpfs can be mounted here (%s)" % (why or "mount refused")
    server = Server(binary, web_dir, os.path.join(mount_point, "home"))
    try:
        server.start()
        token = server.sign_in()
        case_id = server.create_case(token, "FULL-1")
        upload = {"filename": "scan.bin",
                  "content": base64.b64encode(os.urandom(200 * 1024)).decode("ascii")}
        acknowledged = set()
        filler = os.path.join(mount_point, "filler")
        fill(filler)

        refused = 0
        for i in range(20):
            answer = server.request("POST", "/api/cases/%s/payments" % case_id,
                                    {"amount": 1, "note": "full-%d" % i}, token)
            if answer.status == 200:
                acknowledged.add(answer.json["payment"]["id"])
            else:
                refused += 1
            answer = server.request("POST", "/api/cases/%s/attachments" % case_id, upload, token)
            refused += answer.status != 200
        assert server.alive(), "the server died when the disk filled"
        assert refused > 0, "nothing was refused on a full disk"

        for name in (filler, filler + ".tail"):
            if os.path.exists(name):
                os.remove(name)
        again = server.request("POST", "/api/cases/%s/payments" % case_id,
                               {"amount": 1, "note": "after"}, token)
        assert again.status == 200, "writes do not work again: %d %r" % (again.status, again.body[:200])
        acknowledged.add(again.json["payment"]["id"])
        answer = server.request("POST", "/api/cases/%s/attachments" % case_id, upload, token)
        assert answer.status == 200, "uploads do not work again: %d" % answer.status
        server.kill9()

        payments, stored, integrity = database_state(server.db_path)
        assert integrity == "ok", integrity
        assert acknowledged <= payments, "acknowledged payments lost on a full disk"
        strays = stray_files(server, stored)
        assert not strays, "half-written files without a record: %r" % sorted(strays)[:3]
        return "%d writes refused while full, none half-written, writes work again" % refused
    finally:
        server.stop()
        subprocess.run(["umount", mount_point], capture_output=True)
        os.rmdir(mount_point)
