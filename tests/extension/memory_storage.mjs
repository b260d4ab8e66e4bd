// A storage area kept in memory, with the get/set pair the grant store uses.
// JSON round trips stand in for the browser's serialisation.
export class MemoryStorage {
  constructor() {
    this.data = new Map();
  }

  async get(key) {
    return this.data.has(key) ? JSON.parse(this.data.get(key)) : undefined;
  }

  async set(key, value) {
    this.data.set(key, JSON.stringify(value));
  }
}
