#!/usr/bin/python3
"""A scripted HTTPS server for the tests (Python standard library only).

    https_server.py --dir DIR [--certificate trusted|untrusted|wrong-host]

Makes a test CA and a server certificate in DIR with openssl (DIR/ca.pem is
the CA a client should trust), listens on a free port of 127.0.0.1 and prints
that port on a line of its own once it accepts connections.

Answers come from DIR/routes.json, read again for every request:
    {"/some/path": {"generation": 1, "answers": [
        {"status": 200, "headers": [["Name", "value"]], "body_file": "...",
         "delay": 0.0, "drop": false}, ...]}}
A path (query left out) gets its answers in order and the last one again and
again; a new generation starts the sequence over. Unscripted paths get 404.
"delay" waits before answering; "drop" closes the connection unanswered;
"chunked" sends the body in chunks without a Content-Length.

Every request is appended to DIR/requests.jsonl before it is answered, as
{"method", "target" (path with query), "version", "headers": [[name, value],
...]} with the headers in the order received, duplicates kept.

The server stops when its standard input closes, so it never outlives the
test that started it, even one that crashed.
"""

import argparse
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

OPENSSL_CONFIG = """
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
authorityKeyIdentifier = keyid
[wrong_host]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-host.test
authorityKeyIdentifier = keyid
"""


def openssl(*args):
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("openssl %s failed:\n%s" % (args[0], result.stderr))


def make_ca(folder, name, common_name):
    config = os.path.join(folder, "openssl.cnf")
    openssl("req", "-x509", "-config", config, "-extensions", "ca",
            "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(folder, name + ".key"),
            "-out", os.path.join(folder, name + ".pem"),
            "-days", "2", "-subj", "/CN=" + common_name)


def make_server_certificate(folder, ca_name, extensions):
    config = os.path.join(folder, "openssl.cnf")
    key, csr, pem = (os.path.join(folder, "server." + e) for e in ("key", "csr", "pem"))
    openssl("req", "-new", "-config", config, "-newkey", "ec",
            "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-days", "2", "-set_serial", str(time.time_ns()),
            "-CA", os.path.join(folder, ca_name + ".pem"),
            "-CAkey", os.path.join(folder, ca_name + ".key"),
            "-extfile", config, "-extensions", extensions, "-out", pem)
    return pem, key


def make_certificates(folder, kind):
    """The trusted CA in ca.pem, and the server's certificate and key."""
    with open(os.path.join(folder, "openssl.cnf"), "w") as f:
        f.write(OPENSSL_CONFIG)
    make_ca(folder, "ca", "Corvanta Test CA")
    if kind == "untrusted":
        make_ca(folder, "untrusted-ca", "Corvanta Untrusted Test CA")
        return make_server_certificate(folder, "untrusted-ca", "server")
    return make_server_certificate(folder, "ca", "wrong_host" if kind == "wrong-host" else "server")


class ScriptedHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.record(self)
        answer = self.server.next_answer(self.path.split("?", 1)[0])
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if answer.get("drop"):
            self.close_connection = True
            return
        body = b""
        if answer.get("body_file"):
            with open(answer["body_file"], "rb") as f:
                body = f.read()
        headers = answer.get("headers", [])
        self.send_response(answer.get("status", 200))
        for name, value in headers:
            self.send_header(name, value)
        if answer.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.write_chunked(body)
            return
        if not any(name.lower() == "content-length" for name, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def write_chunked(self, body, size=65536):
        for start in range(0, len(body), size):
            chunk = body[start:start + size]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        self.wfile.write(b"0\r\n\r\n")

    do_HEAD = do_POST = do_PUT = do_DELETE = do_GET

    def log_message(self, format, *args):
        pass  # the request log is the record; stderr stays for real trouble


class ScriptedServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder, context):
        super().__init__(("127.0.0.1", 0), ScriptedHandler)
        self.folder = folder
        self.context = context
        self.lock = threading.Lock()
        self.served = {}  # (path, generation) -> answers given so far

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # stalls or rejects the certificate holds up no one else.
        request.settimeout(60)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the failed handshake is what the test is about
        try:
            super().finish_request(tls, client_address)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)

    def record(self, handler):
        entry = {"method": handler.command, "target": handler.path,
                 "version": handler.request_version,
                 "headers": [[name, value] for name, value in handler.headers.items()]}
        with self.lock, open(os.path.join(self.folder, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def next_answer(self, path):
        with self.lock:
            try:
                with open(os.path.join(self.folder, "routes.json")) as f:
                    route = json.load(f).get(path)
            except FileNotFoundError:
                route = None
            if not route or not route.get("answers"):
                return {"status": 404}
            key = (path, route.get("generation", 0))
            index = self.served.get(key, 0)
            self.served[key] = index + 1
            answers = route["answers"]
            return answers[min(index, len(answers) - 1)]


def stop_when_stdin_closes():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--certificate", choices=["trusted", "untrusted", "wrong-host"],
                        default="trusted")
    options = parser.parse_args()

    certificate, key = make_certificates(options.dir, options.certificate)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)

    server = ScriptedServer(options.dir, context)
    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
