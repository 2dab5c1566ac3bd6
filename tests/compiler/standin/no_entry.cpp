// A shared library that loads but does not export DxcCreateInstance.
extern "C" __attribute__((visibility("default"))) int zuNotTheCompiler() {
    return 0;
}
