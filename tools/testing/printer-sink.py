#!/usr/bin/python3
"""A printer's raw port on loopback: captures what it receives.

usage: printer-sink.py PORTFILE CAPTURE [stall]
Listens on 127.0.0.1 (a free port, written to PORTFILE), appends every byte of
every connection to CAPTURE. With "stall" it accepts and reads nothing.
"""
import socket
import sys
import time


def main():
    port_file, capture = sys.argv[1], sys.argv[2]
    stall = len(sys.argv) > 3 and sys.argv[3] == "stall"
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    held = []
    while True:
        conn, _ = server.accept()
        if stall:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            held.append(conn)
            continue
        with conn, open(capture, "ab") as out:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                out.write(data)
                out.flush()


if __name__ == "__main__":
    main()
