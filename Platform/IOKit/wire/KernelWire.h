// The wire protocol between the IOKit stand-in and the simulated kernel.
//
// Transport: a SOCK_SEQPACKET UNIX socket. Every packet is one frame:
//   u32 bodyLength, then bodyLength bytes of body (little-endian integers).
// Requests: u32 opcode, then the opcode's fields. Replies: s32 status (a
// kern_return_t / IOReturn), then the reply's fields. Descriptors (the
// notification channels and the data-queue memory) travel with SCM_RIGHTS
// on the frame they belong to. One request is outstanding per connection.
//
// Both ends check every frame: a frame whose length prefix disagrees with the
// packet, that is larger than kMaxFrame, that ends in the middle of a field or
// that carries descriptors it should not, is malformed, and the receiver
// closes that connection.
//
// Property values travel as a compact tagged encoding (Value below), bounded
// in depth by kMaxValueDepth.
//
// Thread safety: the functions here keep no state; Encoder/Decoder/Value
// objects belong to one thread.
#pragma once

#include <Base/UniqueFD.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kernelwire {

inline constexpr size_t kMaxFrame = 128 * 1024;
inline constexpr int kMaxValueDepth = 32;
inline constexpr size_t kMaxFds = 4;

// The socket both a root service and a user's processes reach when neither
// ORLET_KERNEL_SOCKET nor the older ORLETSIM_SOCKET is set. Both kernels
// serve it. The build names it (ORLETSIM_DEFAULT_SOCKET in
// Platform/IOKit/CMakeLists.txt), for this code and the systemd units alike.
#ifndef ORLETSIM_DEFAULT_SOCKET
#error "ORLETSIM_DEFAULT_SOCKET comes from the build (Platform/IOKit/CMakeLists.txt)"
#endif
inline constexpr const char* kDefaultSocketPath = ORLETSIM_DEFAULT_SOCKET;
inline constexpr const char* kSocketEnvironmentVariable = "ORLET_KERNEL_SOCKET";
// Read when kSocketEnvironmentVariable is unset or empty, for the scripts and
// units written before there were two kernels.
inline constexpr const char* kOldSocketEnvironmentVariable = "ORLETSIM_SOCKET";
// The socket path this process should use (the environment variables or the default).
std::string SocketPath();

enum class Op : uint32_t {
  kPing = 1,
  kGetMatching,          // str class                      -> u32 iterator
  kIteratorNext,         // u32 it                         -> u32 object (0 at end); for an
                         //   object: u32 its references held by this client, u32 n, str*n
                         //   its class and superclasses, nearest first
  kIteratorReset,        // u32 it
  kIteratorIsValid,      // u32 it                         -> u8
  kRetain,               // u32 obj
  kRelease,              // u32 obj
  kGetRefs,              // u32 obj                        -> u32 refs
  kDestroyName,          // u32 obj (drops every reference)
  kConformsTo,           // u32 obj, str class             -> u8
  kGetClass,             // u32 obj                        -> str
  kGetProperty,          // u32 obj, str key               -> u8 present, [value]
  kGetProperties,        // u32 obj                        -> value (dictionary)
  kSetProperties,        // u32 obj, value
  kChildIterator,        // u32 obj                        -> u32 iterator
  kCreateIterator,       // u32 obj, u32 options           -> u32 iterator
  kGetEntryID,           // u32 obj                        -> u64
  kNotifyPortCreate,     //                                -> u32 port, fd
  kNotifyPortDestroy,    // u32 port
  kAddNotification,      // u32 port, str type, str class, u32 cookie -> u32 iterator
  kServiceOpen,          // u32 obj, u32 type              -> u32 connect
  kServiceClose,         // u32 connect
  kCallMethod,           // u32 connect, u32 selector, u8 form(32|64), u32 nScalars, u64*n,
                         // bytes structIn, u32 outScalarCap, u32 outStructCap
                         //                                -> u32 n, u64*n, bytes structOut
  kSetNotificationPort,  // u32 connect, u32 type, u64 reference, fd
  kMapMemory,            // u32 connect, u32 memoryType    -> u64 size, fd
  kPlugInCreate,         // u32 service                    -> u32 session
  kPlugInDestroy,        // u32 session
  kUsbOpen,              // u32 session
  kUsbClose,             // u32 session
  kUsbReEnumerate,       // u32 session, u32 options
  kUsbGetInfo,           // u32 session                    -> u32 vendor, u32 product, u32 location
  kControl,              // u32 argc, str*argc             -> s32 exit, str out, str err
  kUnmapMemory,          // u32 connect, u32 memoryType
  kOpLimit,
};

// A property-list value as the kernel keeps it.
struct Value {
  enum class Kind : uint8_t { kBool = 1, kInt32, kInt64, kReal, kString, kData, kArray, kDict };
  Kind kind = Kind::kBool;
  bool b = false;
  int64_t i = 0;
  double r = 0;
  std::string s;  // string (UTF-8) or data bytes
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> dict;  // keys unique, in insertion order

  static Value Bool(bool v);
  static Value Int32(int32_t v);
  static Value Int64(int64_t v);
  static Value Real(double v);
  static Value String(std::string v);
  static Value Data(std::string bytes);
  static Value Array(std::vector<Value> v = {});
  static Value Dict();

  // Dictionary access; null when absent or not a dictionary.
  const Value* Find(std::string_view key) const;
  void Set(std::string key, Value v);
  bool operator==(const Value& other) const;
};

class Encoder {
 public:
  Encoder() = default;
  // Writes into buffer's storage (its old contents go), so a caller that
  // hands buffers back with Take() makes requests without allocating.
  explicit Encoder(std::string buffer) : fBytes(std::move(buffer)) { fBytes.clear(); }
  std::string Take() { return std::move(fBytes); }
  void Clear() { fBytes.clear(); }
  void U8(uint8_t v) { fBytes.push_back(static_cast<char>(v)); }
  void U32(uint32_t v);
  void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v);
  void Str(std::string_view s);  // u32 length + bytes
  void Val(const Value& v);
  const std::string& bytes() const { return fBytes; }
  std::string& bytes() { return fBytes; }

 private:
  std::string fBytes;
};

// Reads fields in order; the first out-of-bounds read marks it failed and
// every later read gives zero values. Check ok() (and AtEnd()) once at the end.
class Decoder {
 public:
  Decoder(const char* data, size_t size) : fData(data), fSize(size) {}
  explicit Decoder(std::string_view s) : Decoder(s.data(), s.size()) {}
  uint8_t U8();
  uint32_t U32();
  int32_t S32() { return static_cast<int32_t>(U32()); }
  uint64_t U64();
  std::string Str(size_t maxLength = kMaxFrame);
  // The same field without a copy: a view into the decoded bytes.
  std::string_view StrView(size_t maxLength = kMaxFrame);
  bool Val(Value& out, int depth = 0);
  bool ok() const { return fOk; }
  bool AtEnd() const { return fOk && fPos == fSize; }
  void Fail() { fOk = false; }

 private:
  bool Need(size_t n);
  const char* fData;
  size_t fSize;
  size_t fPos = 0;
  bool fOk = true;
};

// The wire's descriptors (received with a frame, or kept by either end) are
// held by the one descriptor owner of the platform layer.
using Fd = base::UniqueFD;

enum class IoResult { kOk, kClosed, kMalformed, kError, kTimeout };

// Sends one frame (a body) with optional descriptors. Never raises SIGPIPE.
IoResult SendFrame(int socket, std::string_view body, const int* fds = nullptr, size_t nfds = 0);
// Receives one frame into body; descriptors that came with it go to fds.
// kMalformed for a frame that breaks the framing rules (the caller closes).
IoResult ReceiveFrame(int socket, std::string& body, std::vector<Fd>& fds);
// The same without copying the body: it is a view into a buffer of this
// thread that the next receive on the thread overwrites. flags go to
// recvmsg (MSG_DONTWAIT: kTimeout when no frame is there yet).
IoResult ReceiveFrameView(int socket, std::string_view& body, std::vector<Fd>& fds, int flags = 0);

// Connects a SOCK_SEQPACKET socket to path; -1 with errno on failure. With
// a timeout (milliseconds, 0 for none) the socket's sends and receives, and
// the connect itself (a kernel that has stopped accepting), give up after it.
int ConnectTo(const std::string& path, int timeoutMs = 0);

// Runs one control command (the arguments after "orletsim") on the kernel at
// socketPath. Returns the command's exit status (2 usage, 1 failure), or -1
// when no kernel answers (message in err).
int RunControl(const std::string& socketPath, const std::vector<std::string>& args, std::string& out,
               std::string& err);
// The same over a connection the caller keeps open (ConnectTo); -1 when the
// kernel does not answer on it.
int RunControlOn(int socket, const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace kernelwire
