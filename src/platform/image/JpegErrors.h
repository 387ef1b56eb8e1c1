#pragma once
// The error handling the JPEG reader and writer share. libjpeg reports a fatal error by calling
// error_exit, which must not return: ours jumps back to the setjmp of the call under way, which
// cleans up and fails. Warnings are not printed.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace platform::jpeg {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;

  // Sets up the handlers; the result goes into the codec's `err`.
  jpeg_error_mgr *install() {
    jpeg_error_mgr *errors = jpeg_std_error(&base);
    base.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1); };
    base.output_message = [](j_common_ptr) {};
    return errors;
  }
};

}  // namespace platform::jpeg
