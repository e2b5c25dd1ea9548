#include "Common/SocketBio.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

int Descriptor(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// A retry is asked for only on "would block"; anything else is a failure.
int Finish(BIO* bio, ssize_t result, bool reading) {
  BIO_clear_retry_flags(bio);
  if (result < 0 && (errno == EAGAIN || errno == EINTR)) {
    if (reading)
      BIO_set_retry_read(bio);
    else
      BIO_set_retry_write(bio);
  }
  return static_cast<int>(result);
}

int Write(BIO* bio, const char* data, int size) {
  return Finish(bio, send(Descriptor(bio), data, size, MSG_NOSIGNAL), false);
}

int Read(BIO* bio, char* data, int size) { return Finish(bio, recv(Descriptor(bio), data, size, 0), true); }

long Control(BIO* bio, int command, long, void* out) {
  switch (command) {
    case BIO_C_GET_FD:
      if (out) *static_cast<int*>(out) = Descriptor(bio);
      return Descriptor(bio);
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* Method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quorl socket");
    if (m) {
      BIO_meth_set_write(m, Write);
      BIO_meth_set_read(m, Read);
      BIO_meth_set_ctrl(m, Control);
      BIO_meth_set_create(m, Create);
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewSocketBio(int descriptor) {
  BIO* bio = Method() ? BIO_new(Method()) : nullptr;
  if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)));
  return bio;
}
