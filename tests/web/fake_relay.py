"""A relay of the tests' own, in a thread, on 127.0.0.1: the host's side of the relay protocol
(host/share/relay_protocol.h) worked out from its description, for the browser tests of the game
page's share. It serves the guest page (the files the native build put into the share), takes
one room's host at /r/ROOM/host, checks ROOM against the host key, forwards its guests' bytes
both ways, acknowledges each write, and closes the guests when the host goes. The tests can also
make it misbehave: send the host any bytes, or cut its connection.
"""

import asyncio
import base64
import hashlib
import re
import struct
import threading

WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
ROOM = re.compile(r"^/r/([0-9a-f]{16})(/.*)$")
# The relay's messages to the host and the host's to it.
OPENED, REFUSED, ARRIVED, LEFT, FROM_GUEST, WRITTEN = 1, 2, 3, 4, 5, 6
HELLO, TO_GUEST, CLOSE_GUEST = 1, 2, 3
PLAY, WATCH = 1, 2
TRY_AGAIN_LATER = 1013
OCTAL_STRING = re.compile(r'"((?:\\[0-7]{1,3})*)"sv')


def guest_page_files(generated):
    """The guest page's files by path, from the source the native build writes them into
    (tools/guest_page_files.cpp): each file its path, its type and its body, octal escapes."""
    text = generated.read_text()
    strings = [bytes(int(digits, 8) for digits in re.findall(r"\\([0-7]{1,3})", body))
               for body in OCTAL_STRING.findall(text)]
    return {strings[i].decode(): (strings[i + 1].decode(), strings[i + 2])
            for i in range(0, len(strings) - 2, 3)}


class Socket:
    """One WebSocket connection, as the server's side of RFC 6455 needs it."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.closed = False

    async def receive(self):
        """The next data message as bytes (a text one as None), or raises EOFError at the end."""
        while True:
            first, second = await self.reader.readexactly(2)
            opcode, length = first & 0x0F, second & 0x7F
            if length == 126:
                (length,) = struct.unpack(">H", await self.reader.readexactly(2))
            elif length == 127:
                (length,) = struct.unpack(">Q", await self.reader.readexactly(8))
            mask = await self.reader.readexactly(4) if second & 0x80 else bytes(4)
            data = bytes(b ^ mask[i % 4] for i, b in enumerate(await self.reader.readexactly(length)))
            if opcode == 8:
                raise EOFError
            if opcode == 9:
                self.send_frame(10, data)
            elif opcode == 2:
                return data
            elif opcode == 1:
                return None

    def send_frame(self, opcode, data):
        if self.closed:
            return
        size = len(data)
        if size < 126:
            head = bytes([0x80 | opcode, size])
        elif size < 65536:
            head = bytes([0x80 | opcode, 126]) + struct.pack(">H", size)
        else:
            head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", size)
        self.writer.write(head + data)

    def send(self, data):
        self.send_frame(2, data)

    def close(self, code=1000, reason=b""):
        if not self.closed:
            self.send_frame(8, struct.pack(">H", code) + reason)
            self.closed = True
            self.writer.close()


class FakeRelay:
    def __init__(self, guest_files):
        self.files = guest_files
        self.lock = threading.Lock()
        self.hellos = []          # (host key, token) of every hello, in order
        self.host_paths = []      # the path of every host connection
        self.host = None
        self.room = None
        self.token = None
        self.guests = {}          # id -> Socket
        self.next_guest = 1
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        self.thread = threading.Thread(target=self.run, args=(started,), daemon=True)
        self.thread.start()
        started.wait()

    def run(self, started):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(
            asyncio.start_server(self.connection, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        started.set()
        self.loop.run_forever()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def call(self, function, *args):
        """Runs function(*args) on the relay's thread and gives its result."""
        return asyncio.run_coroutine_threadsafe(self.later(function, *args), self.loop).result(10)

    @staticmethod
    async def later(function, *args):
        return function(*args)

    def send_host(self, data):
        """Sends the host these bytes, whatever they are."""
        self.call(lambda: self.host and self.host.send(data))

    def cut_host(self):
        """Cuts the host's connection as a relay that went away does."""
        self.call(lambda: self.host and self.host.writer.transport.abort())

    def state(self):
        with self.lock:
            return {"hellos": list(self.hellos), "host": self.host is not None,
                    "guests": len(self.guests), "host_paths": list(self.host_paths)}

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)

    # -- connections --------------------------------------------------------------------------

    async def connection(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            writer.close()
            return
        lines = head.decode("latin-1").split("\r\n")
        target = lines[0].split(" ")[1]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if headers.get("upgrade", "").lower() == "websocket":
            await self.upgrade(target, headers, reader, writer)
        else:
            self.serve_file(target, writer)

    def serve_file(self, target, writer):
        path = target.split("?")[0]
        match = ROOM.match(path)
        inner = match.group(2) if match else path
        if inner in ("/", "/watch"):
            inner = "/"
        found = self.files.get(inner)
        if found is None:
            writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            kind, body = found
            writer.write((f"HTTP/1.1 200 OK\r\nContent-Type: {kind}\r\nContent-Length: "
                          f"{len(body)}\r\nConnection: close\r\n\r\n").encode() + body)
        writer.close()

    async def upgrade(self, target, headers, reader, writer):
        path, _, query = target.partition("?")
        match = ROOM.match(path)
        inner = match.group(2) if match else path
        seat = {"/play": PLAY, "/watch": WATCH}.get(inner)
        if inner == "/host" and match:
            role = "host"
        elif seat is not None and self.host is not None and query == self.token:
            role = "guest"
        elif seat is not None and self.host is None:
            role = "no host"
        else:
            writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            writer.close()
            return
        accept = base64.b64encode(hashlib.sha1(
            headers["sec-websocket-key"].encode() + WEBSOCKET_GUID).digest()).decode()
        writer.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        socket = Socket(reader, writer)
        if role == "host":
            await self.serve_host(match.group(1), path, socket)
        elif role == "guest":
            await self.serve_guest(seat, socket)
        else:
            socket.close(TRY_AGAIN_LATER, b"no game here now")

    async def serve_host(self, room, path, socket):
        with self.lock:
            self.host_paths.append(path)
        try:
            hello = await socket.receive()
        except (EOFError, asyncio.IncompleteReadError, ConnectionError):
            return
        if hello is None or len(hello) != 33 or hello[0] != HELLO:
            socket.send(bytes([REFUSED, 4]))
            socket.close()
            return
        key, token = hello[1:17], hello[17:33]
        with self.lock:
            self.hellos.append((key.hex(), token.hex()))
        if hashlib.sha256(key).hexdigest()[:16] != room:
            socket.send(bytes([REFUSED, 1]))
            socket.close()
            return
        if self.host is not None:
            self.host.close()
            self.drop_guests()
        with self.lock:
            self.host, self.room, self.token = socket, room, token.hex()
        socket.send(bytes([OPENED, 9]) + struct.pack("<I", 1 << 20))
        try:
            while True:
                message = await socket.receive()
                if message is None or not self.from_host(message):
                    break
        except (EOFError, asyncio.IncompleteReadError, ConnectionError):
            pass
        if self.host is socket:
            with self.lock:
                self.host = None
            self.drop_guests()
        socket.close()

    def from_host(self, message):
        kind = message[0]
        if len(message) < 5 or kind not in (TO_GUEST, CLOSE_GUEST):
            return False
        (guest,) = struct.unpack("<I", message[1:5])
        target = self.guests.get(guest)
        if kind == CLOSE_GUEST:
            if target is not None:
                target.close()
            return len(message) == 5
        if target is not None and len(message) > 5:
            target.send(message[5:])
            self.host.send(bytes([WRITTEN]) + struct.pack("<I", guest))
        return len(message) > 5

    def drop_guests(self):
        with self.lock:
            guests, self.guests = list(self.guests.values()), {}
        for guest in guests:
            guest.close(TRY_AGAIN_LATER, b"no game here now")

    async def serve_guest(self, seat, socket):
        host = self.host
        with self.lock:
            guest = self.next_guest
            self.next_guest += 1
            self.guests[guest] = socket
        host.send(bytes([ARRIVED]) + struct.pack("<IB", guest, seat))
        try:
            while True:
                message = await socket.receive()
                if message is None or not 0 < len(message) <= 64:
                    break
                if self.host is host:
                    host.send(bytes([FROM_GUEST]) + struct.pack("<I", guest) + message)
        except (EOFError, asyncio.IncompleteReadError, ConnectionError):
            pass
        with self.lock:
            known = self.guests.pop(guest, None) is not None
        if known and self.host is host:
            host.send(bytes([LEFT]) + struct.pack("<I", guest))
        socket.close()
