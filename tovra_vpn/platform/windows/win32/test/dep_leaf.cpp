// A library that the dependency probe imports: found only in its own folder.
extern "C" __declspec(dllexport) int TovraDepLeaf() {
    return 42;
}
