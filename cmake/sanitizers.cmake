# Native sanitizer builds apply to every target, GoogleTest included, so the instrumented code
# and its callers agree.
if(BOARDLINK_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "Sanitizer builds are native only")
  endif()
  set(_flags -fsanitize=${BOARDLINK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_flags})
  add_link_options(-fsanitize=${BOARDLINK_SANITIZE})
endif()
