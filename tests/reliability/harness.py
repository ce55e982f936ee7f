"""The API under test: a server process over its own data directory, and a small HTTP client.

Only the standard library is used, so the suite runs wherever the program builds.
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import time

PASSWORD = "reliability-pass-1"
USER = "user1"  # a seeded handler of the demonstration institution


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Answer:
    def __init__(self, status, body):
        self.status = status
        self.body = body
        try:
            self.json = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self.json = None


class Server:
    """One run of the server binary on a fresh port; `home` is kept across runs."""

    def __init__(self, binary, web_dir, home):
        self.binary = binary
        self.web_dir = web_dir
        self.home = home
        self.port = None
        self.process = None
        self.output = None

    def start(self, timeout=60):
        self.port = free_port()
        os.makedirs(self.home, exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "QELVAN_HOME": os.path.join(self.home, "data"),
            "QELVAN_INITIAL_PASSWORD": PASSWORD,
        }
        self.output = open(os.path.join(self.home, "server.out"), "ab")
        self.process = subprocess.Popen([self.binary, str(self.port), self.web_dir], env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("server ended at start-up: " + self.log_tail())
            try:
                if self.request("GET", "/api/meta", timeout=2).status == 200:
                    return self
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("server did not answer within %d s" % timeout)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def kill9(self):
        if self.alive():
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.output.close()

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.output:
            self.output.close()

    def log_tail(self):
        try:
            with open(os.path.join(self.home, "server.out"), "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            return ""

    @property
    def db_path(self):
        return os.path.join(self.home, "data", "data", "qelvan.db")

    @property
    def files_dir(self):
        return os.path.join(self.home, "data", "files")

    def request(self, method, path, body=None, token=None, headers=None, timeout=20,
                raw_body=None):
        """One request on its own connection; `body` is sent as JSON, `raw_body` as it is."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            sent_headers = {"Host": "127.0.0.1:%d" % self.port}
            data = raw_body
            if body is not None:
                data = json.dumps(body, ensure_ascii=False).encode("utf-8")
                sent_headers["Content-Type"] = "application/json"
            if token:
                sent_headers["Authorization"] = "Bearer " + token
            sent_headers.update(headers or {})
            connection.request(method, path, body=data, headers=sent_headers)
            response = connection.getresponse()
            return Answer(response.status, response.read())
        finally:
            connection.close()

    def sign_in(self, username=USER, password=PASSWORD):
        answer = self.request("POST", "/api/login", {"username": username, "password": password})
        if answer.status != 200:
            raise RuntimeError("sign-in failed: %d %r" % (answer.status, answer.body[:200]))
        return answer.json["token"]

    def create_case(self, token, case_no):
        answer = self.request("POST", "/api/cases",
                              {"caseNo": case_no, "insured": "可靠性测试", "recoverTarget": 1000},
                              token)
        if answer.status != 200:
            raise RuntimeError("case creation failed: %d %r" % (answer.status, answer.body[:200]))
        return answer.json["case"]["id"]


def connect(port, timeout=30):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)
