// Program entry of the indexing service.
int main() { return 0; }
