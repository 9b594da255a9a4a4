// A titled section of the settings window, with its icon and tone.
import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

export function Section({
  title,
  icon: Icon,
  tone,
  children,
}: {
  title: string;
  icon: LucideIcon;
  tone: string;
  children: ReactNode;
}) {
  return (
    <section aria-label={title}>
      <div className="flex items-center gap-2 mb-3">
        <Icon size={16} className={`shrink-0 c-${tone}`} />
        <h2 className="text-sm font-medium c-secondary">{title}</h2>
      </div>
      <div className="pl-6">{children}</div>
    </section>
  );
}
