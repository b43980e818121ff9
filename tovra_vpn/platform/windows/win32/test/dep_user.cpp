// Loaded by path from a folder of its own, as the native library is; its
// import of the leaf library is resolved from that folder.
extern "C" __declspec(dllimport) int TovraDepLeaf();
extern "C" __declspec(dllexport) int TovraDepUser() {
    return TovraDepLeaf() + 1;
}
