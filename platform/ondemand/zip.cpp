// libzip, opened on the first archive call. Each function below stands in
// for the library's own (same name, same signature, as <zip.h> declares it)
// and calls through to it; none is exported, so the library's internal calls
// stay its own.
#include <zip.h>

#include <cstdarg>

#include "platform/ondemand/ondemand.h"

namespace {

// The Library is a function-local static, so it is built on the first call of any forwarder below
// and then shared by all of them; C++ guarantees that this construction runs once even when
// threads race to it.
platform::ondemand::Library& Zip() {
  static platform::ondemand::Library library(KOLV_LIBZIP_SONAME);
  return library;
}

}  // namespace

// Each forwarder gets its own function-local static pointer, so Require is asked for a symbol only
// on that function's first call. decltype(&::name) gives the pointer the exact type that <zip.h>
// declares. The macro ends in "return real", so the parenthesised arguments written after it
// complete the call.
#define KOLV_FORWARD(name)                                                                  \
  static const auto real = reinterpret_cast<decltype(&::name)>(Zip().Require(#name)); \
  return real

extern "C" {

// Every forwarder passes its arguments through unchanged and in order, and returns the library's
// result as it is. Ownership of handles and error reporting stay with the library.
int zip_close(zip_t* a0) {
  KOLV_FORWARD(zip_close)(a0);
}

zip_int64_t zip_dir_add(zip_t* a0, const char* a1, zip_flags_t a2) {
  KOLV_FORWARD(zip_dir_add)(a0, a1, a2);
}

// Returning a void call expression is valid C++, so the same macro also serves the functions that
// return nothing.
void zip_discard(zip_t* a0) {
  KOLV_FORWARD(zip_discard)(a0);
}

void zip_error_fini(zip_error_t* a0) {
  KOLV_FORWARD(zip_error_fini)(a0);
}

void zip_error_init(zip_error_t* a0) {
  KOLV_FORWARD(zip_error_init)(a0);
}

void zip_error_init_with_code(zip_error_t* a0, int a1) {
  KOLV_FORWARD(zip_error_init_with_code)(a0, a1);
}

void zip_error_set(zip_error_t* a0, int a1, int a2) {
  KOLV_FORWARD(zip_error_set)(a0, a1, a2);
}

const char* zip_error_strerror(zip_error_t* a0) {
  KOLV_FORWARD(zip_error_strerror)(a0);
}

zip_int64_t zip_error_to_data(const zip_error_t* a0, void* a1, zip_uint64_t a2) {
  KOLV_FORWARD(zip_error_to_data)(a0, a1, a2);
}

int zip_fclose(zip_file_t* a0) {
  KOLV_FORWARD(zip_fclose)(a0);
}

zip_int64_t zip_file_add(zip_t* a0, const char* a1, zip_source_t* a2, zip_flags_t a3) {
  KOLV_FORWARD(zip_file_add)(a0, a1, a2, a3);
}

int zip_file_get_external_attributes(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t* a3, zip_uint32_t* a4) {
  KOLV_FORWARD(zip_file_get_external_attributes)(a0, a1, a2, a3, a4);
}

int zip_file_set_external_attributes(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t a3, zip_uint32_t a4) {
  KOLV_FORWARD(zip_file_set_external_attributes)(a0, a1, a2, a3, a4);
}

const char* zip_file_strerror(zip_file_t* a0) {
  KOLV_FORWARD(zip_file_strerror)(a0);
}

zip_file_t* zip_fopen_index(zip_t* a0, zip_uint64_t a1, zip_flags_t a2) {
  KOLV_FORWARD(zip_fopen_index)(a0, a1, a2);
}

zip_int64_t zip_fread(zip_file_t* a0, void* a1, zip_uint64_t a2) {
  KOLV_FORWARD(zip_fread)(a0, a1, a2);
}

zip_error_t* zip_get_error(zip_t* a0) {
  KOLV_FORWARD(zip_get_error)(a0);
}

const char* zip_get_name(zip_t* a0, zip_uint64_t a1, zip_flags_t a2) {
  KOLV_FORWARD(zip_get_name)(a0, a1, a2);
}

zip_int64_t zip_get_num_entries(zip_t* a0, zip_flags_t a1) {
  KOLV_FORWARD(zip_get_num_entries)(a0, a1);
}

zip_t* zip_open(const char* a0, int a1, int* a2) {
  KOLV_FORWARD(zip_open)(a0, a1, a2);
}

zip_t* zip_open_from_source(zip_source_t* a0, int a1, zip_error_t* a2) {
  KOLV_FORWARD(zip_open_from_source)(a0, a1, a2);
}

int zip_set_file_compression(zip_t* a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3) {
  KOLV_FORWARD(zip_set_file_compression)(a0, a1, a2, a3);
}

zip_source_t* zip_source_buffer(zip_t* a0, const void* a1, zip_uint64_t a2, int a3) {
  KOLV_FORWARD(zip_source_buffer)(a0, a1, a2, a3);
}

zip_source_t* zip_source_buffer_create(const void* a0, zip_uint64_t a1, int a2, zip_error_t* a3) {
  KOLV_FORWARD(zip_source_buffer_create)(a0, a1, a2, a3);
}

int zip_source_close(zip_source_t* a0) {
  KOLV_FORWARD(zip_source_close)(a0);
}

zip_source_t* zip_source_file(zip_t* a0, const char* a1, zip_uint64_t a2, zip_int64_t a3) {
  KOLV_FORWARD(zip_source_file)(a0, a1, a2, a3);
}

void zip_source_free(zip_source_t* a0) {
  KOLV_FORWARD(zip_source_free)(a0);
}

zip_source_t* zip_source_function(zip_t* a0, zip_source_callback a1, void* a2) {
  KOLV_FORWARD(zip_source_function)(a0, a1, a2);
}

void zip_source_keep(zip_source_t* a0) {
  KOLV_FORWARD(zip_source_keep)(a0);
}

int zip_source_open(zip_source_t* a0) {
  KOLV_FORWARD(zip_source_open)(a0);
}

zip_int64_t zip_source_read(zip_source_t* a0, void* a1, zip_uint64_t a2) {
  KOLV_FORWARD(zip_source_read)(a0, a1, a2);
}

int zip_source_seek(zip_source_t* a0, zip_int64_t a1, int a2) {
  KOLV_FORWARD(zip_source_seek)(a0, a1, a2);
}

zip_int64_t zip_source_tell(zip_source_t* a0) {
  KOLV_FORWARD(zip_source_tell)(a0);
}

int zip_stat_index(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t* a3) {
  KOLV_FORWARD(zip_stat_index)(a0, a1, a2, a3);
}

void zip_stat_init(zip_stat_t* a0) {
  KOLV_FORWARD(zip_stat_init)(a0);
}

const char* zip_strerror(zip_t* a0) {
  KOLV_FORWARD(zip_strerror)(a0);
}

// Variadic, so it cannot be called through; it is a plain bitmap of the
// commands listed up to -1. The signature is libzip's: its enum is passed as
// an int, which is what clang warns of.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
// Arguments after first go through varargs, so the enum arrives promoted and is read back as int.
// The list ends at its first negative value.
zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
  zip_int64_t bitmap = 0;
  va_list ap;
  va_start(ap, first);
  // Example: the commands 0, 2, 5, -1 set bits 0, 2 and 5, which gives a bitmap of 37. A negative
  // first argument gives 0 without reading anything further.
  for (int cmd = first; cmd >= 0; cmd = va_arg(ap, int)) {
    // A 64-bit value has no bit for a command of 64 or above, and a shift that far would be
    // undefined, so such a command adds nothing.
    if (cmd < 64) bitmap |= zip_int64_t{1} << cmd;
  }
  va_end(ap);
  return bitmap;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // extern "C"
