// What every page draws, from the outside in: the theme provider, the error boundary, then the window's view.
import App from './search/App';
import Settings from './settings/Settings';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ThemeContext, useThemeProvider } from './hooks/useTheme';

export function Root({ label }: { label: string }) {
  const theme = useThemeProvider();
  return (
    <ThemeContext.Provider value={theme}>
      <ErrorBoundary>{label === 'settings' ? <Settings /> : <App />}</ErrorBoundary>
    </ThemeContext.Provider>
  );
}
