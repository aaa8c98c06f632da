/*
 * Serves HTTP on the loopback address from one thread: serve() accepts a connection, answer()
 * reads and records its request and replies as the script says, and the connection is closed
 * before the next is accepted. The recorded requests and the hang-up count pass to the test's
 * thread under mutex_, with changed_ waking its waits, while the script position belongs to the
 * server's thread. The destructor's byte in the wake pipe is never read out, so it stays readable
 * and ends each poll that watches the pipe. The free functions decode form bodies and wait on
 * conditions for the tests.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace testing_support {
namespace {

// Limits head and body together to 65536 bytes, and is also the largest Content-Length accepted.
// The loop checks it before each read, so the data can pass it by part of a chunk.
constexpr std::size_t MAX_REQUEST = 1 << 16;
constexpr int READ_WAIT_MS = 5000;  // a client that stalls mid-request is dropped

std::string lower(std::string text) {
  // std::tolower takes an unsigned char's value; a negative char passed straight in would be
  // undefined behaviour.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error here instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// Reads one whole request; false when the client went or it is malformed.
bool read_request(int fd, int wake, Request& request) {
  std::string data;
  std::size_t header_end = std::string::npos;
  // Stays 0 when there is no Content-Length, so such a request is whole at its blank line.
  std::size_t body_size = 0;
  char chunk[4096];
  while (data.size() < MAX_REQUEST) {
    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a Content-Length of 20 is
    // whole at 124 bytes.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + body_size) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // The wait starts anew for each chunk, so it limits a pause and not the whole request. A byte
    // in the wake pipe abandons the request, which keeps the destructor from waiting on a slow
    // client.
    if (::poll(fds, 2, READ_WAIT_MS) <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(got));
    if (header_end == std::string::npos) {
      // Searches all the data again, so that a blank line split between two chunks is still found.
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      const std::string head = data.substr(0, header_end);
      const std::size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      const std::size_t space = first.find(' ');
      // With no space at all, space + 1 wraps to 0 and this search finds nothing either; the check
      // below then rejects the line.
      const std::size_t second = first.find(' ', space + 1);
      if (space == std::string::npos || second == std::string::npos) return false;
      request.method = first.substr(0, space);
      request.target = first.substr(space + 1, second - space - 1);
      // Here at stands on the "\r\n" before a header, so the header starts at at + 2. The head was
      // cut before its blank line, so the last header has no "\r\n" after it: next is npos, which
      // takes the rest of the head and then ends the loop.
      for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          const std::string name = lower(line.substr(0, colon));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
          if (name == "content-length") body_size = std::stoul(value);
          if (name == "content-type") request.content_type = value;
        }
        at = next;
      }
      // Refused before waiting for the body; this also keeps header_end + 4 + body_size from
      // wrapping around.
      if (body_size > MAX_REQUEST) return false;
    }
  }
  // The loop also ends at the size limit, so reaching this point does not yet mean that the
  // request is whole.
  if (header_end == std::string::npos || data.size() < header_end + 4 + body_size) return false;
  request.body = data.substr(header_end + 4, body_size);
  return true;
}

// Gives -1 for anything but a hex digit, which percent_decoded() tests before it uses the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "a%2Bb+c" becomes "a+b c": %2B is 2 * 16 + 11 = 43, the plus sign, while a bare plus is a space.
// A percent sign without two hex digits after it is kept as it stands.
std::string percent_decoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i] == '+' ? ' ' : text[i];
    }
  }
  return decoded;
}

}  // namespace

HttpServer::HttpServer(std::vector<Answer> script, Answer then, Start start)
    : script_(std::move(script)), then_(then) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname() then overwrites address with the port it
  // chose. Connections can queue as soon as listen() succeeds, before the thread runs.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the test server cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The parameter hides the method of the same name, hence this->.
  if (start == Start::NOW) this->start();
}

void HttpServer::start() {
  // A second call while the thread exists does nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  const char byte = 0;
  if (::write(wake_[1], &byte, 1) != 1) {
    // The thread still ends when its socket closes under it.
  }
  // The join must come before the closes, because the thread polls these descriptors until it
  // returns. A server that was never started has no thread to join.
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool HttpServer::wait_for_requests(std::size_t count) {
  std::unique_lock lock(mutex_);
  // The count is checked before any waiting, so requests that came earlier satisfy it at once; the
  // result is the condition's value at the end.
  return changed_.wait_for(lock, std::chrono::seconds(20),
                           [&] { return requests_.size() >= count; });
}

bool HttpServer::wait_for_hang_ups(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return hang_ups_ >= count; });
}

// Gives a copy made under the lock, so the caller can walk it while the server adds more.
std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so connections still queued at shutdown are not accepted.
    if ((fds[1].revents & POLLIN) != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void HttpServer::answer(int connection) {
  Request request;
  if (!read_request(connection, wake_[0], request)) return;
  // With the script {FAIL, HANG} and then_ OK, the third request is the first to get OK. A request
  // that could not be read returned above, so it uses up no answer.
  const Answer kind = answered_ < script_.size() ? script_[answered_] : then_;
  ++answered_;
  {
    // Recorded before the reply goes out, so a client that has its answer will find its request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();
  switch (kind) {
    case Answer::OK:
      send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Answer::FAIL: {
      const std::string text = "failed " + request.target + "\n";
      send_all(connection, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                               std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
                               text);
      break;
    }
    case Answer::HANG:
      // Bytes the client still sends are read and dropped; end of stream or an error counts as a
      // hang-up. Shutdown returns without counting one. Meanwhile other connections wait in the
      // listener's queue.
      for (;;) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) return;
        char byte = 0;
        if (::recv(connection, &byte, 1, 0) <= 0) break;
      }
      {
        std::lock_guard lock(mutex_);
        ++hang_ups_;
      }
      changed_.notify_all();
      break;
    // Nothing is sent; serve() closes the connection on return.
    case Answer::DROP:
      break;
  }
}

ClosedPort::ClosedPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so sin_port is 0 and bind() takes a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the test cannot take a port on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  ::close(socket_);
}

std::string ClosedPort::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/telemetry";
}

// Splits before decoding, so an encoded & or = stays inside its field. "a=1&&b" gives (a, 1), an
// empty pair and (b, empty); an empty body gives no fields.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = 0;
  while (at <= body.size() && !body.empty()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(at, end - at);
    const std::size_t equals = field.find('=');
    fields.emplace_back(
        percent_decoded(field.substr(0, equals)),
        equals == std::string::npos ? "" : percent_decoded(field.substr(equals + 1)));
    at = end + 1;
  }
  return fields;
}

// A request without the field adds nothing and one that repeats it adds several, so positions here
// need not match request positions.
std::vector<std::string> field_values(const std::vector<Request>& requests,
                                      const std::string& field, std::size_t first) {
  std::vector<std::string> values;
  for (std::size_t i = first; i < requests.size(); ++i) {
    for (const auto& [name, value] : form_fields(requests[i].body)) {
      if (name == field) values.push_back(value);
    }
  }
  return values;
}

std::vector<std::string> frames_posted(const HttpServer& server) {
  return field_values(server.requests(), "frame");
}

std::string frame_hex(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  // The unsigned type keeps c >> 4 within 0 to 15: byte 0xA5 gives digits 10 and 5, "A5".
  for (const unsigned char c : bytes) {
    text += DIGITS[c >> 4];
    text += DIGITS[c & 0x0F];
  }
  return text;
}

bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tried at least once, and again after the last sleep before the deadline is
  // looked at.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
