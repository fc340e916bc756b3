"""HTTP/1.1 framing of the test ACS: reads one request from a connection
(Content-Length or chunked body, bounded sizes) and writes responses.

Every read goes through the socket's time-out; every size is bounded, so a
CPE that sends garbage, too much, or nothing at all ends with an HttpError
or a time-out, never with a crash or an unbounded buffer.
"""
import http

MAX_LINE = 8192
MAX_HEADER_LINES = 100
MAX_BODY = 32 * 1024 * 1024


class HttpError(Exception):
    """A request that cannot be read; status is the answer to send (or None
    when the connection is only to be closed)."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


class Request:
    def __init__(self, method, target, version, headers, body, chunked):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers      # list of (name, value), in order
        self.body = body
        self.chunked = chunked

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None


def read_line(rfile):
    line = rfile.readline(MAX_LINE + 1)
    if len(line) > MAX_LINE:
        raise HttpError(431, 'header line longer than %d bytes' % MAX_LINE)
    return line


def read_request(rfile, on_continue=None, max_body=MAX_BODY):
    """Reads one request. Returns None at a clean end of the connection
    (nothing read); raises HttpError for a malformed request and OSError
    (socket.timeout included) for a failed or timed-out read.
    on_continue() is called before the body when the client expects a
    100 Continue."""
    line = read_line(rfile)
    while line in (b'\r\n', b'\n'):
        line = read_line(rfile)
    if not line:
        return None
    words = line.decode('latin-1').rstrip('\r\n').split()
    if len(words) != 3 or not words[2].startswith('HTTP/1.'):
        raise HttpError(400, 'bad request line %r' % line[:200])
    headers = read_headers(rfile)
    req = Request(words[0], words[1], words[2], headers, b'', False)
    te = (req.header('Transfer-Encoding') or '').lower()
    if req.header('Expect') and req.header('Expect').lower() == '100-continue' and on_continue:
        on_continue()
    if 'chunked' in te:
        req.body, req.chunked = read_chunked(rfile, max_body), True
    else:
        req.body = read_sized(rfile, req.header('Content-Length'), max_body)
    return req


def read_headers(rfile):
    headers = []
    while True:
        line = read_line(rfile)
        if not line:
            raise HttpError(None, 'connection closed inside the header')
        if line in (b'\r\n', b'\n'):
            return headers
        if len(headers) >= MAX_HEADER_LINES:
            raise HttpError(431, 'more than %d header lines' % MAX_HEADER_LINES)
        name, sep, value = line.decode('latin-1').partition(':')
        if not sep or not name.strip() or name != name.strip():
            raise HttpError(400, 'malformed header line %r' % line[:200])
        headers.append((name, value.strip()))


def read_exact(rfile, n):
    data = rfile.read(n)
    if len(data) != n:
        raise HttpError(None, 'connection closed after %d of %d body bytes' % (len(data), n))
    return data


def read_sized(rfile, length, max_body):
    if length is None:
        return b''
    if not length.isdigit():
        raise HttpError(400, 'bad Content-Length %r' % length[:40])
    n = int(length)
    if n > max_body:
        raise HttpError(413, 'body of %d bytes is over the limit of %d' % (n, max_body))
    return read_exact(rfile, n)


def read_chunked(rfile, max_body):
    body = bytearray()
    while True:
        size_line = read_line(rfile).decode('latin-1').strip()
        size_text = size_line.split(';', 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise HttpError(400, 'bad chunk size line %r' % size_line[:40]) from None
        if size < 0 or len(body) + size > max_body:
            raise HttpError(413, 'chunked body over the limit of %d bytes' % max_body)
        if size == 0:
            break
        body += read_exact(rfile, size)
        if read_line(rfile) not in (b'\r\n', b'\n'):
            raise HttpError(400, 'chunk of %d bytes not followed by a line end' % size)
    while read_line(rfile) not in (b'\r\n', b'\n', b''):
        pass        # trailer fields are read and dropped
    return bytes(body)


def response(status, headers=(), body=b''):
    """Bytes of one response; Content-Length is added except for 1xx, 204."""
    try:
        reason = http.HTTPStatus(status).phrase
    except ValueError:
        reason = 'Status'
    lines = ['HTTP/1.1 %d %s' % (status, reason)]
    lines += ['%s: %s' % (k, v) for k, v in headers]
    if status >= 200 and status != 204:
        lines.append('Content-Length: %d' % len(body))
    return ('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body
