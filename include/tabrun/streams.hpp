// Ready-made sinks and sources for a machine's output and console input:
// a string, a C stream or a file descriptor.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tabrun/output.hpp"

namespace tabrun {

// Collects the output in a string.
class StringOutput : public Output {
  public:
    explicit StringOutput(std::string& text) : text_(text) {}
    ~StringOutput() override { flush(); }

  protected:
    void deliver(const char* data, std::size_t size) override { text_.append(data, size); }

  private:
    std::string& text_;
};

// Writes to a C stream, flushing it after every delivery.
class FileOutput : public Output {
  public:
    explicit FileOutput(std::FILE* stream) : stream_(stream) {}
    ~FileOutput() override { flush(); }

  protected:
    void deliver(const char* data, std::size_t size) override;

  private:
    std::FILE* stream_;
};

// Writes to a file descriptor with write(2), all of it: an interrupted or
// partial write is resumed, and a descriptor that would block is waited on.
// A failed write marks the output failed; after a reader has gone for good
// (EPIPE) nothing more is written.
class FdOutput : public Output {
  public:
    explicit FdOutput(int fd) : fd_(fd) {}
    ~FdOutput() override { flush(); }
    int fd() const { return fd_; }

  protected:
    void deliver(const char* data, std::size_t size) override;

  private:
    int fd_;
    bool gone_ = false;
};

// Console input from a string, then the end of input.
class StringInput : public Input {
  public:
    explicit StringInput(std::string text) : text_(std::move(text)) {}
    int read_byte() override {
        return position_ < text_.size() ? static_cast<unsigned char>(text_[position_++]) : -1;
    }

  private:
    std::string text_;
    std::size_t position_ = 0;
};

// Console input from a C stream.
class FileInput : public Input {
  public:
    explicit FileInput(std::FILE* stream) : stream_(stream) {}
    int read_byte() override;

  private:
    std::FILE* stream_;
};

// Console input read from a file descriptor one byte at a time, so that no
// byte is taken that the program has not asked for. A descriptor that would
// block is waited on; only the real end of input or an error ends it.
class FdInput : public Input {
  public:
    explicit FdInput(int fd) : fd_(fd) {}
    int read_byte() override;

  private:
    int fd_;
    bool ended_ = false;
};

}  // namespace tabrun
