"""Shared by the Python of the bench scripts: the service over its gateway on 127.0.0.1."""
import http.client
import json
import sys
import time


def execute(port, line, timeout=120):
    """The answer envelope of one command line, on a connection of its own."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("POST", "/api/v1/execute", json.dumps({"cmd": line}),
                 {"Content-Type": "application/json"})
    answer = json.loads(conn.getresponse().read())
    conn.close()
    return answer


def wait(what, ok, tries=300, pause=0.1):
    """ok()'s first true value, asked every `pause` seconds; the run ends after `tries`."""
    for _ in range(tries):
        value = ok()
        if value:
            return value
        time.sleep(pause)
    sys.exit(f"gave up waiting for {what}")


def connected(port):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", "/health")
        return b'"ib_connected":true' in conn.getresponse().read()
    except OSError:
        return False


def close_held_aapl(port):
    """Waits for the connection and the simulated account's AAPL, then closes it: the
    account bought it far below the market, so the price safety check would refuse
    the measured buys."""

    def held():
        reply = execute(port, "positions")
        if not reply.get("success"):
            return None
        return any(row.get("sym") == "AAPL" for row in reply.get("result") or [])

    wait("the service to connect", lambda: connected(port))
    wait("the held AAPL position", lambda: held() is True)
    execute(port, "evict AAPL -1 0 MKT")
    wait("the AAPL position to close", lambda: held() is False)
