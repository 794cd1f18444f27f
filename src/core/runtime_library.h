#pragma once
// Binds the functions of a shared library opened at run time, for libraries only some runs
// need (a download, a digest): linking them would load them, and everything they pull in, at
// every start. A library once opened stays open for the life of the process: unloading code
// that may have run is not worth it.
#include <dlfcn.h>

#include <string>
#include <type_traits>
#include <utility>

namespace core {

class RuntimeLibrary {
 public:
  // `context` leads every error ("http client"); `name` is the library's short name ("libcurl").
  RuntimeLibrary(const char* file, std::string context, std::string name)
      : lib_(::dlopen(file, RTLD_NOW | RTLD_LOCAL)), context_(std::move(context)), name_(std::move(name)) {
    if (!lib_) {
      const char* e = ::dlerror();
      error_ = context_ + ": cannot load " + name_ + ": " + (e ? e : "unknown error");
    }
  }

  // Resolves `symbol` into `fn`; the first symbol missing becomes the error.
  template <typename Fn>
  void bind(Fn& fn, const char* symbol) {
    if (!lib_) return;
    fn = reinterpret_cast<std::remove_reference_t<Fn>>(::dlsym(lib_, symbol));
    if (!fn && error_.empty()) error_ = context_ + ": " + name_ + " lacks " + symbol;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void* lib_;
  std::string context_, name_, error_;
};

}  // namespace core
