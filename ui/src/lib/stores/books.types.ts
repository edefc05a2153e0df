//! Records the native side sends for books, nodes, templates and the trash (snake_case, as received).

export interface Book {
  id: string;
  title: string;
  author: string;
  created_at: string;
  updated_at: string;
  word_goal: number | null;
  daily_word_goal: number | null;
  cover_color: string | null;
  master_context: string | null;
  settings_json: string | null;
  cover_front_path: string | null;
  cover_back_path: string | null;
  blurb: string | null;
  author_bio: string | null;
  spine_color: string | null;
  language: string | null;
  book_type: string | null;
  is_locked: boolean | null;
}

export type NodeType = "part" | "chapter" | "section";

export interface NodeRecord {
  id: string;
  type: NodeType;
  title: string;
  parent_id: string | null;
  position: number;
  collapsed: boolean;
  word_goal: number | null;
  word_count: number;
  created_at: string;
  updated_at: string;
  book_id?: string;
  /** Absent or null counts as "body". */
  zone?: string | null;
  subtype?: string | null;
}

/** A node of the body tree with its children in order. */
export interface BodyTreeNode extends NodeRecord {
  children: BodyTreeNode[];
}

export type BookStructure = "part_chapter_section" | "chapter_section";

export interface TrashedBook {
  id: string;
  title: string;
  author: string;
  cover_color: string | null;
  deleted_at: string;
}

export interface TemplateNode {
  type: NodeType;
  title: string;
  guide?: string | null;
  children?: TemplateNode[];
}

export interface BookTemplate {
  id: string;
  name: string;
  category: string;
  description: string;
  masterContext: string;
  structure: TemplateNode[];
}

export interface LastOpenedInfo {
  book_id: string;
  book_title: string;
  node_id: string;
  node_title: string;
  cursor_offset: number;
}

export interface ImportNode {
  level: NodeType;
  title: string;
  content: string;
  word_count: number;
  children: ImportNode[];
}

export interface ImportPreview {
  file_path: string;
  title: string;
  part_count: number;
  chapter_count: number;
  section_count: number;
  word_count: number;
  structure: ImportNode[];
  /** Pictures of the manuscript the book will not hold. */
  pictures_left_out?: number;
  /** Equations of the manuscript, kept as their text. */
  equations?: number;
  /** Notes parts of the manuscript that could not be read: its notes are missing. */
  notes_unreadable?: number;
  /** The author the manuscript names; empty when it names none. */
  author?: string;
}
