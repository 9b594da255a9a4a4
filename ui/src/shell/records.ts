// Engine records as the native side writes them into command answers.

export interface SearchResult {
  path: string;
  filename: string;
  score: number;
  match_type: string;
  size_bytes: number | null;
  modified: string | null;
  file_type: string | null;
  content_snippet: string | null;
  is_dir: boolean;
  interactions: number;
}

export interface SearchResponse {
  query: string;
  mode: string;
  elapsed_ms: number;
  total_results: number;
  results: SearchResult[];
}

export interface ScanPath {
  path: string;
  exists: boolean;
}

export interface DoctorReport {
  version: string;
  database: {
    ok: boolean;
    path: string;
    size_bytes: number;
    files_indexed: number;
    content_indexed: number;
    last_updated: string | null;
    last_full_reindex: string | null;
  };
  ocr: { binary_found: boolean; total_images: number; ocr_completed: number };
  hnsw: { index_exists: boolean; vector_count: number };
  content_index: { path: string; size_bytes: number };
  index_location: string | null;
  scan_paths: ScanPath[];
  permissions: { ok: boolean; inaccessible: string[] };
  os: { os: string; arch: string };
  recent_errors: string | null;
}
