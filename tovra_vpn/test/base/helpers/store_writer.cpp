// Placeholder until the store exists.
int main() { return 0; }
