//! The panels the editor page hosts, found by file name under lib/components. A panel that is
//! not built yet leaves its slot empty; adding its file is all it takes to plug it in.
import type { Component } from "svelte";

const found = import.meta.glob<{ default: Component<Record<string, unknown>> }>(
  "../**/{AiChatPanel,ChallengePanel,FrontMatterPanel,BookSettingsDialog,ExportDialog,LorebookPanel,PreviewPanel,OutlinePanel,TrashDialog,BookSearchPanel,PomodoroTimer,MasterContextPanel}.svelte",
);

export type PanelName =
  | "AiChatPanel"
  | "ChallengePanel"
  | "FrontMatterPanel"
  | "BookSettingsDialog"
  | "ExportDialog"
  | "LorebookPanel"
  | "PreviewPanel"
  | "OutlinePanel"
  | "TrashDialog"
  | "BookSearchPanel"
  | "PomodoroTimer"
  | "MasterContextPanel";

/** Loads a panel's component, or answers null when no such file exists. */
export async function loadPanel(name: PanelName): Promise<Component<Record<string, unknown>> | null> {
  const key = Object.keys(found).find((path) => path.endsWith(`/${name}.svelte`));
  if (!key) return null;
  try {
    return (await found[key]()).default;
  } catch (e) {
    console.error(`panel ${name} failed to load:`, e);
    return null;
  }
}
