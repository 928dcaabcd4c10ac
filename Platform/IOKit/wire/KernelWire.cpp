/*
 * Turns values and requests into bytes, and carries them between a client and the simulated kernel
 * as length-prefixed packets on a Unix socket, with file descriptors alongside. Encoder appends
 * fields with no names or padding, so Decoder must read them in exactly the order they were
 * written. A failed read marks the Decoder as bad for good, which lets callers read a whole
 * message and check once at the end. ConnectTo sets the socket timeouts that SendFrame and
 * ReceiveFrameView later report as kTimeout, and RunControl runs one command through all of these
 * steps.
 */
#include "KernelWire.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace kernelwire {

namespace {
// A control command never waits longer than this for a kernel that has stopped.
constexpr int kControlTimeoutMs = 20000;
}  // namespace

std::string SocketPath() {
  // The first variable that is set and not empty wins; an empty one counts as unset and the search
  // goes on.
  for (const char* name : {kSocketEnvironmentVariable, kOldSocketEnvironmentVariable}) {
    const char* env = std::getenv(name);
    if (env != nullptr && *env != '\0') return env;
  }
  return kDefaultSocketPath;
}

Value Value::Bool(bool v) { Value x; x.kind = Kind::kBool; x.b = v; return x; }
Value Value::Int32(int32_t v) { Value x; x.kind = Kind::kInt32; x.i = v; return x; }
Value Value::Int64(int64_t v) { Value x; x.kind = Kind::kInt64; x.i = v; return x; }
Value Value::Real(double v) { Value x; x.kind = Kind::kReal; x.r = v; return x; }
Value Value::String(std::string v) { Value x; x.kind = Kind::kString; x.s = std::move(v); return x; }
Value Value::Data(std::string v) { Value x; x.kind = Kind::kData; x.s = std::move(v); return x; }
Value Value::Array(std::vector<Value> v) { Value x; x.kind = Kind::kArray; x.array = std::move(v); return x; }
Value Value::Dict() { Value x; x.kind = Kind::kDict; return x; }

// Null means either that the key is absent or that this value is not a dictionary. The pointer
// refers into dict, so adding an entry may invalidate it.
const Value* Value::Find(std::string_view key) const {
  if (kind != Kind::kDict) return nullptr;
  for (const auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

// A known key keeps its place and only its value changes. Position matters because operator==
// compares entries in order.
void Value::Set(std::string key, Value v) {
  for (auto& [k, old] : dict)
    if (k == key) {
      old = std::move(v);
      return;
    }
  dict.emplace_back(std::move(key), std::move(v));
}

bool Value::operator==(const Value& o) const {
  // The kind is part of the value: an Int32 of 5 and an Int64 of 5 are not equal, although both
  // keep the number in i.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::kBool: return b == o.b;
    case Kind::kInt32:
    case Kind::kInt64: return i == o.i;
    case Kind::kReal: return r == o.r;
    case Kind::kString:
    case Kind::kData: return s == o.s;
    case Kind::kArray: return array == o.array;
    case Kind::kDict: return dict == o.dict;
  }
  return false;
}

void Encoder::U32(uint32_t v) {
  char b[4];
  // The lowest byte goes first whatever the host's byte order: 0x01020304 is written as 04 03 02
  // 01.
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(v >> (8 * k));
  fBytes.append(b, 4);
}

void Encoder::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}

void Encoder::Str(std::string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  fBytes.append(s.data(), s.size());
}

// Writes one byte for the kind, then the payload. Containers write their element count and then
// each element by recursion, so a nested value needs no end marker.
void Encoder::Val(const Value& v) {
  U8(static_cast<uint8_t>(v.kind));
  switch (v.kind) {
    case Value::Kind::kBool: U8(v.b ? 1 : 0); break;
    case Value::Kind::kInt32: U32(static_cast<uint32_t>(static_cast<int32_t>(v.i))); break;
    case Value::Kind::kInt64: U64(static_cast<uint64_t>(v.i)); break;
    case Value::Kind::kReal: {
      uint64_t bits;
      // The bits are copied unchanged, so NaN payloads and negative zero survive the trip.
      std::memcpy(&bits, &v.r, sizeof bits);
      U64(bits);
      break;
    }
    case Value::Kind::kString:
    case Value::Kind::kData: Str(v.s); break;
    case Value::Kind::kArray:
      U32(static_cast<uint32_t>(v.array.size()));
      for (const auto& e : v.array) Val(e);
      break;
    case Value::Kind::kDict:
      U32(static_cast<uint32_t>(v.dict.size()));
      for (const auto& [k, e] : v.dict) {
        Str(k);
        Val(e);
      }
      break;
  }
}

bool Decoder::Need(size_t n) {
  // The subtraction cannot wrap because fPos never passes fSize, whereas fPos + n could for a huge
  // n. Once fOk is false every later read fails too, even one that would fit.
  if (!fOk || fSize - fPos < n) {
    fOk = false;
    return false;
  }
  return true;
}

uint8_t Decoder::U8() {
  if (!Need(1)) return 0;
  return static_cast<uint8_t>(fData[fPos++]);
}

uint32_t Decoder::U32() {
  if (!Need(4)) return 0;
  uint32_t v = 0;
  // The inner cast to uint8_t stops a byte such as 0x80 from being sign-extended over the higher
  // bytes.
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(fData[fPos + k])) << (8 * k);
  fPos += 4;
  return v;
}

uint64_t Decoder::U64() {
  // Two separate statements fix the order of the reads: the low half comes first, as Encoder::U64
  // writes it.
  uint64_t lo = U32();
  uint64_t hi = U32();
  return lo | (hi << 32);
}

std::string Decoder::Str(size_t maxLength) {
  uint32_t n = U32();
  // A length over the limit never reaches Need, so fOk has to be cleared here by hand.
  if (n > maxLength || !Need(n)) {
    fOk = false;
    return {};
  }
  std::string s(fData + fPos, n);
  fPos += n;
  return s;
}

// Works like Str but copies nothing: the view is valid only as long as the bytes the Decoder was
// given.
std::string_view Decoder::StrView(size_t maxLength) {
  uint32_t n = U32();
  if (n > maxLength || !Need(n)) {
    fOk = false;
    return {};
  }
  std::string_view s(fData + fPos, n);
  fPos += n;
  return s;
}

bool Decoder::Val(Value& out, int depth) {
  // Limits the recursion, so deeply nested input is refused before it can exhaust the stack.
  if (depth > kMaxValueDepth) {
    fOk = false;
    return false;
  }
  uint8_t kind = U8();
  out = Value();
  switch (static_cast<Value::Kind>(kind)) {
    case Value::Kind::kBool: {
      uint8_t b = U8();
      // Only 0 and 1 are accepted, so each boolean has a single encoding.
      if (b > 1) fOk = false;
      out = Value::Bool(b == 1);
      break;
    }
    case Value::Kind::kInt32: out = Value::Int32(static_cast<int32_t>(U32())); break;
    case Value::Kind::kInt64: out = Value::Int64(static_cast<int64_t>(U64())); break;
    case Value::Kind::kReal: {
      uint64_t bits = U64();
      double r;
      std::memcpy(&r, &bits, sizeof r);
      out = Value::Real(r);
      break;
    }
    case Value::Kind::kString: out = Value::String(Str()); break;
    case Value::Kind::kData: out = Value::Data(Str()); break;
    case Value::Kind::kArray: {
      uint32_t n = U32();
      // Each element takes at least two bytes: a count beyond that is a lie.
      if (!Need(static_cast<size_t>(n) * 2)) return false;
      out = Value::Array();
      out.array.reserve(n);
      for (uint32_t k = 0; k < n && fOk; ++k) {
        Value e;
        if (!Val(e, depth + 1)) return false;
        out.array.push_back(std::move(e));
      }
      break;
    }
    case Value::Kind::kDict: {
      uint32_t n = U32();
      // The smallest entry is six bytes: four for the length of an empty key and two for a boolean
      // value. A count of 1000 therefore needs 6000 bytes still unread, and this is checked before
      // reserve allocates anything for it.
      if (!Need(static_cast<size_t>(n) * 6)) return false;
      out = Value::Dict();
      out.dict.reserve(n);
      for (uint32_t k = 0; k < n && fOk; ++k) {
        std::string key = Str();
        Value e;
        if (!fOk || !Val(e, depth + 1)) return false;
        if (out.Find(key) != nullptr) {  // duplicate keys are not a dictionary
          fOk = false;
          return false;
        }
        out.dict.emplace_back(std::move(key), std::move(e));
      }
      break;
    }
    default: fOk = false;
  }
  // The scalar cases do not check their reads; a truncated number or string is caught here.
  return fOk;
}

IoResult SendFrame(int socket, std::string_view body, const int* fds, size_t nfds) {
  // The limit covers the four header bytes as well. Nothing has been sent at this point, so a
  // refused frame leaves the connection usable.
  if (body.size() + 4 > kMaxFrame || nfds > kMaxFds) return IoResult::kMalformed;
  char header[4];
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int k = 0; k < 4; ++k) header[k] = static_cast<char>(n >> (8 * k));
  const size_t total = body.size() + 4;
  // Header and body go out as one packet without being copied together.
  iovec iov[2] = {{header, 4}, {const_cast<char*>(body.data()), body.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  // An empty body is sent as the header alone.
  msg.msg_iovlen = body.empty() ? 1 : 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  if (nfds > 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    // The buffer has room for kMaxFds descriptors, but the length must cover only those present,
    // or the kernel would look for further control messages in the rest.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
  }
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and by default end the
    // process; this way it comes back as EPIPE.
    ssize_t sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(total)) return IoResult::kOk;
    if (sent < 0 && errno == EINTR) continue;
    // On a blocking socket this is the send timeout set by ConnectTo running out.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoResult::kTimeout;
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return IoResult::kClosed;
    return IoResult::kError;  // a packet socket sends all or nothing
  }
}

// Gives the caller its own copy of the body, which outlives the thread's next receive. On failure
// body is left as it was, but fds has been replaced.
IoResult ReceiveFrame(int socket, std::string& body, std::vector<Fd>& fds) {
  std::string_view view;
  IoResult r = ReceiveFrameView(socket, view, fds);
  if (r == IoResult::kOk) body.assign(view.data(), view.size());
  return r;
}

// On success body points into this thread's buffer and is valid only until the thread receives
// again. The descriptors in fds belong to the caller whatever the result.
IoResult ReceiveFrameView(int socket, std::string_view& body, std::vector<Fd>& fds, int flags) {
  fds.clear();
  // One receive buffer per thread: a frame is copied out at its own size, so
  // no call pays for clearing the largest frame's worth of memory. It is left
  // uncleared (only what recvmsg wrote is read), so a new thread, such as the
  // listener each device arrival starts, touches only the pages its frames use.
  constexpr size_t kBufferSize = kMaxFrame + 1;
  thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  iovec iov{buffer.get(), kBufferSize};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  for (;;) {
    // Received descriptors are marked close-on-exec as they arrive, leaving no moment in which
    // another thread's fork and exec could inherit them.
    got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | flags);
    if (got >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kTimeout;
    if (errno == ECONNRESET) return IoResult::kClosed;
    return IoResult::kError;
  }
  // Take ownership of every descriptor first, so none leaks on a bad frame.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      // cmsg_len includes the header, so that is taken off first: two 4-byte descriptors leave 8
      // bytes, which gives 2.
      size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t k = 0; k < n; ++k) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
        fds.emplace_back(fd);
      }
    }
  }
  // A frame has at least its four header bytes, so zero bytes can only mean that the peer closed.
  if (got == 0) return IoResult::kClosed;
  // Either the packet was larger than the buffer or some descriptors did not fit; in both cases
  // part of the message is lost.
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return IoResult::kMalformed;
  if (got < 4) return IoResult::kMalformed;
  uint32_t n = 0;
  for (int k = 0; k < 4; ++k) n |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[k])) << (8 * k);
  // The packet must hold exactly what its header announces: a length of 10 needs 14 bytes
  // received.
  if (static_cast<size_t>(got) != static_cast<size_t>(n) + 4) return IoResult::kMalformed;
  body = std::string_view(buffer.get() + 4, n);
  return IoResult::kOk;
}

// Returns a descriptor the caller must close, or -1 with errno set. A timeoutMs of 0 or less
// leaves the socket without timeouts.
int ConnectTo(const std::string& path, int timeoutMs) {
  sockaddr_un addr{};
  // The path must leave room for its terminating zero, so one that fills sun_path exactly is
  // refused as well.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The holder closes the socket on every failure and keeps errno for the caller.
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  if (timeoutMs > 0) {
    // Splits the time into seconds and microseconds: 20500 ms becomes 20 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Set before connecting because on Linux the send timeout also limits how long connect waits
    // on a full queue; it then fails with EAGAIN, which the client's Exchange looks for.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
      return -1;
  }
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return fd.Release();
}

// Returns the command's own exit code, or -1 with a message in err when no proper exchange took
// place.
int RunControl(const std::string& socketPath, const std::vector<std::string>& args, std::string& out,
               std::string& err) {
  Fd sock(ConnectTo(socketPath, kControlTimeoutMs));
  if (!sock) {
    err = "no simulated kernel at " + socketPath + ": " + std::strerror(errno) + "\n";
    return -1;
  }
  return RunControlOn(sock.get(), args, out, err);
}

// Sends the opcode, the argument count and the arguments, then waits for one reply: status, exit
// code, output text and error text. The socket stays open and remains the caller's.
int RunControlOn(int socket, const std::vector<std::string>& args, std::string& out, std::string& err) {
  Encoder e;
  e.U32(static_cast<uint32_t>(Op::kControl));
  e.U32(static_cast<uint32_t>(args.size()));
  for (const auto& a : args) e.Str(a);
  if (SendFrame(socket, e.bytes()) != IoResult::kOk) {
    err = "could not send the command to the simulated kernel\n";
    return -1;
  }
  std::string body;
  // Required by ReceiveFrame; descriptors that arrive with the reply are closed when this goes out
  // of scope.
  std::vector<Fd> fds;
  if (ReceiveFrame(socket, body, fds) != IoResult::kOk) {
    err = "the simulated kernel closed the connection\n";
    return -1;
  }
  Decoder d(body);
  int32_t status = d.S32();
  int32_t exitCode = d.S32();
  out = d.Str();
  err = d.Str();
  if (!d.AtEnd() || status != 0) {
    // Replaces whatever was decoded into err, while out may still hold text from the rejected
    // reply.
    err = "malformed reply from the simulated kernel\n";
    return -1;
  }
  return exitCode;
}

}  // namespace kernelwire
