// A stand-in for the validator library that the compiler loads for signing; tests only need a
// file of that name that the stand-in compiler loads.
extern "C" __attribute__((visibility("default"))) int zuStandinValidatorLibrary() {
    return 1;
}
