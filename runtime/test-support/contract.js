// Checks a reply or event value against the contract's map of keys.
import { readFileSync } from 'node:fs';

export const contract = JSON.parse(
  readFileSync(new URL('../contract.json', import.meta.url), 'utf8'),
);

// Gives the missing keys, as "Map.key" texts, of a value said to be of the named shape.
export function missingKeys(shape, value) {
  const keys = contract.maps[shape];
  if (!keys) return [];
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    return [`${shape} (not a map)`];
  return keys.filter((key) => !(key in value)).map((key) => `${shape}.${key}`);
}
