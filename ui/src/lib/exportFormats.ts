//! The formats the program exports, as the core's writer table lists them: the export dialog's
//! buttons, the save dialog's filter of each, the File menu's format items and the command an
//! export runs all read this list. The interface asks the core for it once, at start.
import { get, writable, type Readable } from "svelte/store";
import { getExportFormats, type ExportFormat, type ExportScope } from "$lib/bridge/commands";

export type { ExportFormat, ExportScope };

const table = writable<readonly ExportFormat[]>([]);

/** The writer table; empty until the core has answered. */
export const exportFormats: Readable<readonly ExportFormat[]> = { subscribe: table.subscribe };

let asked: Promise<readonly ExportFormat[]> | null = null;

/** Asks the core for the table once; a failure leaves it empty and is asked again by the next call. */
export function loadExportFormats(ask: () => Promise<ExportFormat[]> = getExportFormats): Promise<readonly ExportFormat[]> {
  asked ??= ask().then(
    (rows) => {
      table.set(rows);
      return rows;
    },
    (e) => {
      console.error("get_export_formats failed:", e);
      asked = null;
      return get(table);
    },
  );
  return asked;
}

/** Puts a table in place of the core's answer, for tests that run without the core. */
export function setExportFormats(rows: readonly ExportFormat[]): void {
  asked = Promise.resolve(rows);
  table.set(rows);
}

/** The row of `format`, if the table has one. */
export function findFormat(format: string, rows: readonly ExportFormat[] = get(table)): ExportFormat | undefined {
  return rows.find((f) => f.format === format);
}

/** Whether the table offers `format` in `scope`. */
export function offers(format: string, scope: ExportScope, rows: readonly ExportFormat[] = get(table)): boolean {
  return findFormat(format, rows)?.scopes.includes(scope) ?? false;
}

/** The rows offered in `scope`, in table order. */
export function formatsOffered(scope: ExportScope, rows: readonly ExportFormat[] = get(table)): readonly ExportFormat[] {
  return rows.filter((f) => f.scopes.includes(scope));
}

/** The dialog's button label: the format's name in capitals. */
export function buttonLabel(f: ExportFormat): string {
  return f.format.toUpperCase();
}

/** The save dialog's filter of `format`; none for a format the table does not have. */
export function exportFilter(format: string, rows: readonly ExportFormat[] = get(table)): { name: string; extensions: string[] } | undefined {
  const f = findFormat(format, rows);
  return f ? { name: f.filter_name, extensions: [f.extension] } : undefined;
}
