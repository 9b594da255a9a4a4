// What every page draws, from the outside in: the theme provider, the error boundary, then the window's view.
// Each window's view is its own chunk of the build, loaded by `loadView`, so that a page parses and keeps only
// the code it draws: the settings window never holds the panel's, nor the panel the settings'.
import type { ComponentType } from 'react';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ThemeContext, useThemeProvider } from './hooks/useTheme';

/** The view of the window with this label: the settings window's, else the search panel's. */
export async function loadView(label: string): Promise<ComponentType> {
  return label === 'settings'
    ? (await import('./settings/Settings')).default
    : (await import('./search/App')).default;
}

export function Root({ view: View }: { view: ComponentType }) {
  const theme = useThemeProvider();
  return (
    <ThemeContext.Provider value={theme}>
      <ErrorBoundary>
        <View />
      </ErrorBoundary>
    </ThemeContext.Provider>
  );
}
