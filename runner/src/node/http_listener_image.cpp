// The listener module built into the program. The build gives its path;
// this file is compiled without the compiler cache, which would not see
// the module change under it.
asm(R"(
  .section .rodata.orvane_http_listener,"a"
  .balign 64
  .globl orvane_http_listener_image
  .hidden orvane_http_listener_image
orvane_http_listener_image:
  .incbin ")" ORVANE_HTTP_LISTENER_MODULE R"("
  .globl orvane_http_listener_image_end
  .hidden orvane_http_listener_image_end
orvane_http_listener_image_end:
  .previous
)");
