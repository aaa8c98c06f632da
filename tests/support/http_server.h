// A small HTTP server on a thread, on 127.0.0.1 at a free port, that answers
// each request as a script says: a success, a failure, no answer at all, or
// a dropped connection. One connection at a time, each closed after its
// answer; it records every request it has read whole.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

enum class Answer {
  OK,    // 200
  FAIL,  // 500, with the request's target in the answer's text
  HANG,  // never answers; waits until the client gives up
  DROP,  // closes the connection without a word
};

struct Request {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
};

class HttpServer {
 public:
  // The script's answers go to the first requests, in turn; `then` to all
  // after. LATER: connections wait in the queue until start(), so that a
  // test can fork while the process has one thread.
  enum class Start { NOW, LATER };
  explicit HttpServer(std::vector<Answer> script = {}, Answer then = Answer::OK,
                      Start start = Start::NOW);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void start();
  int port() const { return port_; }
  std::string url(const std::string& path = "/telemetry") const;

  // Waits until that many requests have arrived (at most 20 s): false if not.
  bool wait_for_requests(std::size_t count);
  // Waits until the client has hung up that many unanswered connections.
  bool wait_for_hang_ups(std::size_t count);
  std::vector<Request> requests() const;

 private:
  void serve();
  void answer(int connection);

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte here ends the server
  int port_ = 0;
  std::vector<Answer> script_;
  Answer then_;
  std::size_t answered_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::size_t hang_ups_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 where no server listens: connections to it are refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string url() const;

 private:
  int socket_ = -1;  // bound and never listening, so that no one else takes the port
  int port_ = 0;
};

// The fields of a form-encoded body, decoded, in their order.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body);

// A field of each request, in order; from request `first` on.
std::vector<std::string> field_values(const std::vector<Request>& requests,
                                      const std::string& field, std::size_t first = 0);
// The frame field of every request the server has read, in order.
std::vector<std::string> frames_posted(const HttpServer& server);
// Bytes as a frame field carries them: two upper-case hex digits each.
std::string frame_hex(const std::string& bytes);

// Polls until the condition holds, in real time: a sharer sends on a thread
// of its own. False after 20 s.
bool eventually(const std::function<bool()>& condition);

}  // namespace testing_support
