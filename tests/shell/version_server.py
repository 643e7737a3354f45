#!/usr/bin/env python3
"""A web site for the update check on 127.0.0.1, over HTTPS.

Usage: version_server.py CERT KEY. Prints "<https port> <silent port>" and
serves until its standard input closes. The silent port accepts connections
and never answers.

  /v/<name>/version.txt      the published version of the table below
  /error/version.txt         404
  /redirect/version.txt      three redirections, then /v/newer/
  /chain<N>/version.txt      N redirections, then /v/newer/
  /tohttp/version.txt        a redirection to plain http
  /big/version.txt           4097 bytes, announced by Content-Length
  /bigstream/version.txt     5000 bytes without a Content-Length
  /exact/version.txt         exactly 4096 bytes (2.3.5.0 and blanks)
"""
import http.server
import re
import socket
import ssl
import sys
import threading

VERSIONS = {
    'newer': b'2.3.5.0', 'equal': b'2.3.4.5', 'plus': b'2.3.4.5+', 'beta': b'2.3.4.5+beta',
    'v24': b'2.4', 'older': b'2.3.4.4', 'na': b'N/A', 'empty': b'', 'neg': b'3.-1.5.0',
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send_body(self, body, length=True):
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        if length:
            self.send_header('Content-Length', str(len(body)))
        else:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, target):
        self.send_response(302)
        self.send_header('Location', target)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def do_GET(self):
        p = self.path
        m = re.fullmatch(r'/v/(\w+)/version.txt', p)
        if m and m.group(1) in VERSIONS:
            return self.send_body(VERSIONS[m.group(1)])
        m = re.fullmatch(r'/chain(\d+)/version.txt', p)
        if m:
            n = int(m.group(1))
            return self.redirect('/chain%d/version.txt' % (n - 1) if n > 1 else '/v/newer/version.txt')
        if p == '/redirect/version.txt':
            return self.redirect('/chain2/version.txt')
        if p == '/tohttp/version.txt':
            return self.redirect('http://127.0.0.1:%d/v/newer/version.txt' % self.server.server_port)
        if p == '/big/version.txt':
            return self.send_body(b'2.3.5.0' + b' ' * (4097 - 7))
        if p == '/bigstream/version.txt':
            return self.send_body(b'2.3.5.0' + b' ' * (5000 - 7), length=False)
        if p == '/exact/version.txt':
            return self.send_body(b'2.3.5.0' + b' ' * (4096 - 7))
        self.send_error(404, 'Not Found')


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake runs in the handler threads, so no client holds up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    silent = socket.socket()
    silent.bind(('127.0.0.1', 0))
    silent.listen(16)  # the kernel completes the connection; nobody ever answers
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_port, silent.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == '__main__':
    main()
