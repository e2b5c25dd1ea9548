// The exception types the database utilities and the list sort catch and hand
// to LogException (CommonL/EventReport.h).
#pragma once

#include <exception>
#include <string>
#include <utility>

// Thrown by pointer; whoever catches it owns it (LogException deletes it).
class CException : public std::exception {
 public:
  explicit CException(std::string message = std::string()) : m_message(std::move(message)) {}
  ~CException() override = default;
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// The COM error of the Windows code base; on this platform it carries no text,
// so reports of it hold only the caller's extra text.
class _com_error : public std::exception {};
